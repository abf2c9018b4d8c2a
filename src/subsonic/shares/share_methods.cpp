#include "subsonic/shares/share_methods.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "catalog/read_support.hpp"
#include "services/shares/shares.hpp"
#include "services/user_data/journalled_write.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "subsonic/elements/record_elements.hpp"
#include "subsonic/elements/song_texts.hpp"
#include "subsonic/errors.hpp"
#include "subsonic/fresh_operation.hpp"

namespace tarnwick::subsonic::shares {

namespace {

// The record's token, recomputed for the caller's own shares only.
storage::rows::ShareRecord with_token(const state::AppState& state, const SubsonicPrincipal& caller,
                                      storage::rows::ShareRecord record) {
    if (!record.token && record.owner_user_id == caller.account_id && state.instance_key) {
        record.token = services::shares::share_token(*state.instance_key, record.id);
    }
    return record;
}

SubsonicNode shares_node(const state::AppState& state, const SubsonicPrincipal& caller,
                         std::vector<storage::rows::ShareRecord> records,
                         const std::optional<std::string>& base) {
    SubsonicNode node("shares");
    for (auto& record : records) {
        node.append_child(elements::share_element(with_token(state, caller, std::move(record)),
                                                  caller.username, base));
    }
    return node;
}

// What `expires` says: nothing (absent), no expiry (0, which players send for "never"), or a
// time.
struct ExpiresParam {
    bool never = false;
    std::optional<std::int64_t> at;
};

ExpiresParam expires_param(const SubsonicParams& params) {
    const auto text = param_first(params, "expires");
    if (!text) {
        return {};
    }
    if (parse_signed_decimal(*text) == 0) {
        return {.never = true, .at = std::nullopt};
    }
    return {.never = false, .at = parse_time_param(*text)};
}

std::optional<std::string> text_param(const SubsonicParams& params, std::string_view name) {
    const auto text = param_first(params, name);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

SubsonicNode get_shares(const state::AppState& state, const SubsonicPrincipal& caller,
                        const std::optional<std::string>& base) {
    if (const elements::AnswerForm* form = elements::answer_form()) {
        // The entries written from their kept texts in the answer's form.
        services::shares::ShareTexts read;
        try {
            read = services::shares::list_share_texts(state, caller.account_id,
                                                      elements::song_form(*form, "entry"));
        } catch (const util::ServiceError& e) {
            throw internal_error(e);
        }
        const auto elements =
            std::make_shared<const elements::SongTextElements>(*form, std::move(read.texts));
        SubsonicNode node("shares");
        node.reserve_children(read.shares.size());
        for (std::size_t i = 0; i < read.shares.size(); ++i) {
            SubsonicNode share = elements::share_element(
                with_token(state, caller, std::move(read.shares[i])), caller.username, base);
            elements::append_written(share, "entry", elements, read.entries[i]);
            node.append_child(std::move(share));
        }
        return node;
    }
    std::vector<storage::rows::ShareRecord> records;
    try {
        records = services::shares::list_shares(state, caller.account_id);
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
    return shares_node(state, caller, std::move(records), base);
}

SubsonicNode create_share(const state::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, const std::optional<std::string>& base) {
    const auto ids = param_uuid_list(params, "id");
    auto description = text_param(params, "description");
    const auto expires = expires_param(params).at;
    // Counted before anything is read.
    if (ids.empty() || ids.size() > services::shares::kMaxTracks) {
        throw SubsonicError::invalid(Messages::invalid_parameters);
    }
    std::vector<util::Uuid> tracks;
    try {
        tracks = share_track_ids(*state.db, caller.account_id, ids);
    } catch (const storage::Error& e) {
        throw internal_error(util::ServiceError::database(e.what()));
    }
    auto record = service_result([&] {
        return services::shares::new_share(state, fresh_operation(caller), tracks, description,
                                           expires, std::nullopt);
    });
    std::vector<storage::rows::ShareRecord> one;
    one.push_back(std::move(record));
    return shares_node(state, caller, std::move(one), base);
}

SubsonicNode update_share(const state::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, const std::optional<std::string>& base) {
    const util::Uuid id = param_required_uuid(params, "id");
    services::shares::ShareChange change;
    change.description = text_param(params, "description");
    const ExpiresParam expires = expires_param(params);
    change.expires_at = expires.at;
    change.clear_expires_at = expires.never;
    auto record = service_result(
        [&] { return services::shares::amend_share(state, fresh_operation(caller), id, change); });
    std::vector<storage::rows::ShareRecord> one;
    one.push_back(std::move(record));
    return shares_node(state, caller, std::move(one), base);
}

SubsonicNode delete_share(const state::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params) {
    const util::Uuid id = param_required_uuid(params, "id");
    service_result([&] { services::shares::remove_share(state, fresh_operation(caller), id); });
    return SubsonicNode("deleteShare");
}

} // namespace

std::vector<util::Uuid> share_track_ids(const storage::Database& db, const util::Uuid& caller,
                                        std::span<const util::Uuid> ids) {
    auto conn = db.acquire();
    const auto visible_tracks = services::shares::visible_tracks(*conn, caller, ids);
    const bool all_tracks = std::all_of(
        ids.begin(), ids.end(), [&](const util::Uuid& id) { return visible_tracks.contains(id); });
    if (all_tracks) {
        return {ids.begin(), ids.end()};
    }
    const auto albums = services::shares::visible_album_tracks(*conn, caller, ids);
    std::vector<util::Uuid> tracks;
    for (const util::Uuid& id : ids) {
        if (visible_tracks.contains(id)) {
            tracks.push_back(id);
        } else if (const auto album = albums.find(id); album != albums.end()) {
            tracks.insert(tracks.end(), album->second.begin(), album->second.end());
        } else {
            throw SubsonicError::not_found();
        }
        if (tracks.size() > services::shares::kMaxTracks) {
            throw SubsonicError::invalid(Messages::invalid_parameters);
        }
    }
    return tracks;
}

SubsonicNode share_method(const state::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name,
                          const std::optional<std::string>& origin) {
    const std::optional<std::string>& base = state.public_url ? state.public_url : origin;
    if (name == "createShare") {
        return create_share(state, caller, params, base);
    }
    if (name == "updateShare") {
        return update_share(state, caller, params, base);
    }
    if (name == "deleteShare") {
        return delete_share(state, caller, params);
    }
    return get_shares(state, caller, base);
}

SubsonicNode share_method(const state::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name) {
    return share_method(state, caller, params, name, std::nullopt);
}

bool answers_shares(std::string_view name) noexcept {
    return name == "getShares" || name == "createShare" || name == "updateShare";
}

} // namespace tarnwick::subsonic::shares
