// The user-data methods: stars, ratings, scrobbles, bookmarks and the play queue.

#include <unordered_map>

#include "catalog/read_support.hpp"
#include "services/scrobbling/scrobble_enqueue.hpp"
#include "services/user_data/bookmarks.hpp"
#include "services/user_data/episodes.hpp"
#include "services/user_data/favorites.hpp"
#include "services/user_data/journalled_write.hpp"
#include "services/user_data/playback.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/rows/podcast_rows.hpp"
#include "subsonic/elements/catalog_elements.hpp"
#include "subsonic/elements/element_values.hpp"
#include "subsonic/elements/record_elements.hpp"
#include "subsonic/elements/song_texts.hpp"
#include "subsonic/fresh_operation.hpp"
#include "subsonic/user_data/user_methods.hpp"
#include "util/text.hpp"

namespace tarnwick::subsonic::user_data {

namespace {

using subsonic::SubsonicError;
using subsonic::SubsonicNode;

// The kind of entity an id names in the caller's libraries, looked up without the write lock.
std::string entity_type_of(storage::Connection& conn, const subsonic::SubsonicPrincipal& caller,
                           const util::Uuid& id) {
    auto type = services::user_data::resolve_entity_type(conn, id, caller.account_id);
    if (!type) {
        throw SubsonicError::not_found();
    }
    return std::move(*type);
}

storage::PooledConnection pooled(const state::AppState& state) {
    return catalog::guarded([&] { return state.db->acquire(); });
}

} // namespace

subsonic::SubsonicNode star_or_unstar(const state::AppState& state,
                                      const subsonic::SubsonicPrincipal& caller,
                                      const subsonic::SubsonicParams& params, bool star) {
    const auto ids = subsonic::param_uuid_list(params, "id");
    const auto album_ids = subsonic::param_uuid_list(params, "albumId");
    const auto artist_ids = subsonic::param_uuid_list(params, "artistId");
    if (ids.size() + album_ids.size() + artist_ids.size() > kMaxIdentifiers) {
        throw SubsonicError::invalid(kTooManyIdentifiers);
    }
    std::vector<std::pair<std::string, util::Uuid>> targets;
    targets.reserve(ids.size() + album_ids.size() + artist_ids.size());
    if (!ids.empty()) {
        auto conn = pooled(state);
        for (const auto& id : ids) {
            targets.emplace_back(entity_type_of(*conn, caller, id), id);
        }
    }
    for (const auto& id : album_ids) {
        targets.emplace_back("album", id);
    }
    for (const auto& id : artist_ids) {
        targets.emplace_back("artist", id);
    }
    if (!targets.empty()) {
        // One transaction for every target: the visibility test inside each step refuses an
        // album or artist the caller cannot see, and the whole request is undone.
        services::user_data::frame(state, caller.account_id, [&](storage::Connection& tx) {
            std::vector<storage::sync::SyncEventReceipt> receipts;
            receipts.reserve(targets.size());
            for (const auto& [type, id] : targets) {
                receipts.push_back(
                    services::user_data::set_starred(tx, fresh_operation(caller), type, id, star));
            }
            return receipts;
        });
    }
    return SubsonicNode(star ? "star" : "unstar");
}

subsonic::SubsonicNode star(const state::AppState& state, const subsonic::SubsonicPrincipal& caller,
                            const subsonic::SubsonicParams& params, std::string_view) {
    return star_or_unstar(state, caller, params, true);
}

subsonic::SubsonicNode unstar(const state::AppState& state,
                              const subsonic::SubsonicPrincipal& caller,
                              const subsonic::SubsonicParams& params, std::string_view) {
    return star_or_unstar(state, caller, params, false);
}

namespace {

// The episode bookmarks of the account, newest change first.
std::vector<SubsonicNode> episode_bookmarks(const AppState& state,
                                            const SubsonicPrincipal& caller) {
    const auto bookmarks = services::user_data::episode_bookmarks(*state.db, caller.account_id);
    std::vector<SubsonicNode> out;
    out.reserve(bookmarks.size());
    for (const auto& bookmark : bookmarks) {
        const std::int64_t position = bookmark.episode.position_ms.value_or(0);
        SubsonicNode node("bookmark");
        node.set_int("position", position);
        node.set_text("username", caller.username);
        if (bookmark.comment) {
            node.set_text("comment", *bookmark.comment);
        }
        node.set_text("created", elements::format_time(bookmark.created_at));
        node.set_text("changed", elements::format_time(bookmark.updated_at));
        SubsonicNode entry = elements::episode_element(bookmark.episode);
        entry.rename("entry");
        entry.set_int("bookmarkPosition", position);
        node.append_child(std::move(entry));
        out.push_back(std::move(node));
    }
    return out;
}

// The player's name the request carried (`c`), kept with a now-playing report so that the
// listing can name it; none when absent, blank or longer than any player's name is.
std::optional<std::string> player_name(const SubsonicParams& params) {
    constexpr std::size_t kMaxPlayerName = 120;
    const auto client = param_first(params, "c");
    if (!client || client->size() > kMaxPlayerName || util::trim(*client).empty()) {
        return std::nullopt;
    }
    return std::string(*client);
}

} // namespace

SubsonicNode set_rating(const AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "id");
    const std::int64_t rating = param_required_int(params, "rating");
    const std::string type = [&] {
        auto conn = pooled(state);
        return entity_type_of(*conn, caller, id);
    }();
    services::user_data::save_rating(state, fresh_operation(caller), type, id, rating);
    return SubsonicNode("setRating");
}

SubsonicNode scrobble(const AppState& state, const SubsonicPrincipal& caller,
                      const SubsonicParams& params, std::string_view) {
    const auto ids = param_uuid_list(params, "id");
    if (ids.empty()) {
        throw SubsonicError::missing();
    }
    if (ids.size() > kMaxIdentifiers) {
        throw SubsonicError::invalid(kTooManyIdentifiers);
    }
    const auto time_texts = param_values(params, "time");
    std::vector<std::int64_t> times;
    times.reserve(time_texts.size());
    TextCursor cursor{time_texts};
    std::optional<SubsonicError> bad_time;
    while (const auto time = parse_int_param(cursor, bad_time)) {
        times.push_back(*time);
    }
    if (bad_time) {
        throw *bad_time;
    }
    const bool submission = param_optional_bool(params, "submission").value_or(true);
    const std::optional<std::string> player = player_name(params);

    services::user_data::frame(state, caller.account_id, [&](storage::Connection& tx) {
        std::vector<storage::sync::SyncEventReceipt> receipts;
        receipts.reserve(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::optional<std::int64_t> at =
                i < times.size() ? std::optional(times[i]) : std::nullopt;
            // Time-ordered, so that the journal's index of operation ids grows at its end
            // rather than taking a page at a random place for every play.
            const auto outcome =
                services::scrobbling::record_play(tx, caller.account_id, ids[i], submission, at,
                                                  util::Uuid::v7(), std::nullopt, player);
            storage::sync::SyncEventReceipt receipt = outcome.receipt;
            receipt.replayed = outcome.kind == services::scrobbling::PlayOutcome::Kind::Replayed;
            receipts.push_back(std::move(receipt));
        }
        return receipts;
    });
    return SubsonicNode("scrobble");
}

SubsonicNode get_bookmarks(const AppState& state, const SubsonicPrincipal& caller,
                           const SubsonicParams&, std::string_view) {
    try {
        SubsonicNode node("bookmarks");
        for (const auto& bookmark :
             services::user_data::load_bookmarks(*state.db, caller.account_id)) {
            node.append_child(elements::bookmark_element(bookmark, caller.username));
        }
        for (auto& episode : episode_bookmarks(state, caller)) {
            node.append_child(std::move(episode));
        }
        return node;
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
}

SubsonicNode create_bookmark(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "id");
    const std::int64_t position = param_required_int(params, "position");
    std::optional<std::string> comment;
    if (const auto text = param_first(params, "comment")) {
        comment = std::string(*text);
    }
    services::user_data::save_bookmark(state, fresh_operation(caller), id, position, comment);
    return SubsonicNode("createBookmark");
}

SubsonicNode delete_bookmark(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "id");
    services::user_data::remove_bookmark(state, fresh_operation(caller), id);
    return SubsonicNode("deleteBookmark");
}

namespace {

// The queue's element without its entries.
SubsonicNode play_queue_head(const SubsonicPrincipal& caller,
                             const storage::rows::QueueItem& queue) {
    SubsonicNode node("playQueue");
    node.set_text("username", caller.username);
    if (queue.current) {
        node.set_text("current", queue.current->to_string());
    }
    node.set_int("position", queue.position_ms);
    if (queue.changed_by) {
        node.set_text("changedBy", *queue.changed_by);
    }
    node.set_text("changed", elements::format_time(queue.updated_at));
    return node;
}

} // namespace

SubsonicNode get_play_queue(const AppState& state, const SubsonicPrincipal& caller,
                            const SubsonicParams&, std::string_view) {
    if (const elements::AnswerForm* form = elements::answer_form()) {
        // The entries written from their songs' kept texts in the answer's form: a player reads
        // the whole queue, often hundreds of songs, each time it starts.
        services::user_data::QueueTexts queue;
        try {
            queue = services::user_data::load_play_queue_texts(*state.db, caller.account_id, {},
                                                               elements::song_form(*form, "entry"));
        } catch (const util::ServiceError& e) {
            throw internal_error(e);
        }
        if (!queue.queue) {
            return SubsonicNode();
        }
        SubsonicNode node = play_queue_head(caller, *queue.queue);
        elements::append_written(
            node, "entry",
            std::make_shared<const elements::SongTextElements>(*form, std::move(queue.texts)),
            queue.songs);
        return node;
    }
    std::optional<storage::rows::QueueItem> queue;
    try {
        queue = services::user_data::load_play_queue(*state.db, caller.account_id);
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
    if (!queue) {
        return SubsonicNode();
    }
    SubsonicNode node = play_queue_head(caller, *queue);
    for (const auto& song : queue->songs) {
        SubsonicNode entry = elements::song_element(song);
        entry.rename("entry");
        node.append_child(std::move(entry));
    }
    return node;
}

SubsonicNode save_play_queue(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view) {
    const auto ids = param_uuid_list(params, "id");
    std::optional<util::Uuid> current;
    if (param_first(params, "current")) {
        current = param_required_uuid(params, "current");
    }
    const std::int64_t position = param_int_or(params, "position", 0);
    std::optional<std::string> client;
    if (const auto text = param_first(params, "c")) {
        client = std::string(*text);
    }
    services::user_data::save_play_queue(state, fresh_operation(caller), ids, current, position,
                                         client);
    return SubsonicNode("savePlayQueue");
}

} // namespace tarnwick::subsonic::user_data
