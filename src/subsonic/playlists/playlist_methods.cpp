// The playlist methods: regular playlists read and written through the playlist service, smart
// playlists read only; administrators may also read every account's regular playlists.

#include "subsonic/playlists/playlist_methods.hpp"
#include "catalog/read_support.hpp"
#include "catalog/remembered.hpp"
#include "services/playlists/playlist_admin.hpp"
#include "services/playlists/playlists.hpp"
#include "services/playlists/smart_playlists.hpp"
#include "services/user_data/journalled_write.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "subsonic/elements/catalog_elements.hpp"
#include "subsonic/elements/song_texts.hpp"
#include "util/text.hpp"

namespace tarnwick::subsonic::playlists {

namespace {

// Another account's regular playlists, all of them, newest change first, each with the
// entries the caller sees counted. NotFound for a name no account has (or a caller no longer an
// administrator).
std::vector<storage::rows::PlaylistSummary> playlists_of_account(const AppState& state,
                                                                 const SubsonicPrincipal& caller,
                                                                 std::string_view username) {
    return services::playlists::playlists_of_account(*state.db, caller.account_id, username);
}

// Any account's regular playlist for an administrator; none when there is no such playlist.
std::optional<storage::rows::PlaylistItem>
any_playlist(const AppState& state, const SubsonicPrincipal& caller, const util::Uuid& id) {
    return services::playlists::any_playlist(*state.db, caller.account_id, id);
}

SubsonicNode with_entries(SubsonicNode node, const std::vector<storage::rows::SongItem>& songs) {
    for (const auto& song : songs) {
        SubsonicNode entry = elements::song_element(song);
        entry.rename("entry");
        node.append_child(std::move(entry));
    }
    return node;
}

SubsonicNode regular_with_entries(const storage::rows::PlaylistItem& playlist) {
    return with_entries(elements::playlist_element(playlist), playlist.songs);
}

SubsonicNode playlists_node(const std::vector<storage::rows::PlaylistSummary>& regular,
                            const std::vector<services::playlists::SmartPlaylistItem>& smart) {
    SubsonicNode node("playlists");
    for (const auto& playlist : regular) {
        node.append_child(elements::playlist_element(playlist));
    }
    for (const auto& playlist : smart) {
        node.append_child(elements::smart_playlist_element(playlist));
    }
    return node;
}

// A playlist the caller may read (NotFound otherwise), its entries written from their kept texts
// in the answer's form: the same element as `regular_with_entries` of `load_playlist`.
SubsonicNode written_playlist(const AppState& state, const SubsonicPrincipal& caller,
                              const util::Uuid& id, elements::AnswerForm form) {
    auto listing = services::playlists::load_playlist_text(*state.db, caller.account_id, id, {},
                                                           elements::song_form(form, "entry"));
    const std::vector<std::uint32_t>& entries = listing.entries.front();
    storage::rows::PlaylistSummary summary;
    summary.playlist = std::move(listing.playlists.front());
    summary.song_count = static_cast<std::int64_t>(entries.size());
    for (const std::uint32_t k : entries) {
        // Whole seconds of each song, as the element sums them.
        summary.duration_seconds += listing.texts.places[k].duration_ms / 1000;
    }
    SubsonicNode node = elements::playlist_element(summary);
    elements::append_written(
        node, "entry",
        std::make_shared<const elements::SongTextElements>(form, std::move(listing.texts)),
        entries);
    return node;
}

bool is_not_found(const util::ServiceError& e) {
    return e.kind() == util::ServiceError::Kind::NotFound;
}

} // namespace

SubsonicNode get_playlists(const AppState& state, const SubsonicPrincipal& caller,
                           const SubsonicParams& params, std::string_view) {
    const auto requested = param_first(params, "username");
    const std::string_view username = requested ? util::trim(*requested) : std::string_view();
    if (username.empty() || util::equals_ascii_ci(username, caller.username)) {
        try {
            const auto regular =
                services::playlists::load_playlist_summaries(*state.db, caller.account_id);
            const auto smart =
                services::playlists::read_smart_playlists(state, caller.account_id, true);
            return playlists_node(regular, smart);
        } catch (const util::ServiceError& e) {
            throw internal_error(e);
        }
    }
    if (caller.role != storage::rows::AccountRole::Admin) {
        throw SubsonicError::not_found();
    }
    const auto regular =
        service_result([&] { return playlists_of_account(state, caller, username); });
    std::vector<services::playlists::SmartPlaylistItem> smart;
    try {
        // Only the owner's public ones: its private smart playlists stay its own.
        for (auto& playlist :
             services::playlists::read_smart_playlists(state, caller.account_id, true)) {
            if (util::equals_ascii_ci(playlist.owner_username, username)) {
                smart.push_back(std::move(playlist));
            }
        }
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
    return playlists_node(regular, smart);
}

SubsonicNode get_playlist(const AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "id");
    try {
        if (const elements::AnswerForm* form = elements::answer_form()) {
            // Kept as written per form while every table its read looked at stands.
            const auto kept = catalog::remembered<elements::WrittenText>(
                *state.db, storage::VerifiedKind::Playlist, caller.account_id,
                id.to_string() + std::string(elements::song_form(*form, "entry").key()), [&] {
                    return elements::WrittenText(*form, written_playlist(state, caller, id, *form));
                });
            return SubsonicNode::written("playlist", kept, 0);
        }
        return regular_with_entries(
            services::playlists::load_playlist(*state.db, caller.account_id, id));
    } catch (const util::ServiceError& e) {
        if (!is_not_found(e)) {
            throw service_error_to_subsonic(e);
        }
    }
    if (caller.role == storage::rows::AccountRole::Admin) {
        if (const auto found = service_result([&] { return any_playlist(state, caller, id); })) {
            return regular_with_entries(*found);
        }
    }
    const auto smart = service_result(
        [&] { return services::playlists::read_smart_playlist(state, caller.account_id, id); });
    static const std::vector<storage::rows::SongItem> none;
    return with_entries(elements::smart_playlist_element(smart), smart.songs ? *smart.songs : none);
}

SubsonicNode create_playlist(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view) {
    const auto songs = param_uuid_list(params, "songId");
    if (params.empty()) {
        throw SubsonicError::missing();
    }
    if (param_first(params, "playlistId")) {
        const util::Uuid id = param_required_uuid(params, "playlistId");
        services::playlists::PlaylistUpdate update;
        update.clear_tracks = true;
        update.add = songs;
        return regular_with_entries(
            services::playlists::update_without_operation_id(state, caller.account_id, id, update));
    }
    const auto name = param_first(params, "name");
    if (!name) {
        throw SubsonicError::missing();
    }
    const services::user_data::Operation operation{caller.account_id, util::Uuid::v4(),
                                                   std::nullopt};
    return regular_with_entries(
        services::playlists::insert_playlist(state, operation, *name, songs));
}

SubsonicNode update_playlist(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "playlistId");
    services::playlists::PlaylistUpdate update;
    if (const auto name = param_first(params, "name")) {
        update.name = std::string(*name);
    }
    if (const auto comment = param_first(params, "comment")) {
        update.comment = std::string(*comment);
    }
    update.is_public = param_optional_bool(params, "public");
    update.add = param_uuid_list(params, "songIdToAdd");
    update.remove_indexes = param_unsigned_list(params, "songIndexToRemove");
    return elements::playlist_element(
        services::playlists::update_without_operation_id(state, caller.account_id, id, update));
}

SubsonicNode delete_playlist(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "id");
    const services::user_data::Operation operation{caller.account_id, util::Uuid::v4(),
                                                   std::nullopt};
    services::playlists::remove_playlist(state, operation, id);
    return SubsonicNode("deletePlaylist");
}

} // namespace tarnwick::subsonic::playlists
