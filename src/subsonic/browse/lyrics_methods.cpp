// The two lyrics methods: the classic search by artist and title, and every sheet of one song.

#include "catalog/songs.hpp"
#include "catalog/subsonic_reads.hpp"
#include "subsonic/browse/catalog_methods.hpp"
#include "subsonic/elements/record_elements.hpp"

namespace tarnwick::subsonic::browse {

namespace {

const catalog::RemoteLyrics& remote_of(const AppState& state) {
    static const catalog::RemoteLyrics none = catalog::no_remote_lyrics;
    return state.services ? state.services->remote_lyrics : none;
}

// Whether a remote lyrics source is set up (the shared lookup client is present).
bool has_remote_source(const AppState& state) {
    return state.remote && state.remote->lyrics_client &&
           state.remote->lyrics_client->get() != nullptr;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

} // namespace

SubsonicNode get_lyrics(const AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view) {
    const auto artist = owned(param_first(params, "artist"));
    const auto title = owned(param_first(params, "title"));
    SubsonicNode asked("lyrics");
    if (!artist && !title) {
        return asked;
    }
    if (artist) {
        asked.set_text("artist", *artist);
    }
    if (title) {
        asked.set_text("title", *title);
    }
    // A track with stored lyrics first; without any, the first match only when a remote
    // source may still find its words.
    auto track = service_result(
        [&] { return catalog::lyrics_track(*state.db, caller.account_id, artist, title, true); });
    if (!track && has_remote_source(state)) {
        track = service_result([&] {
            return catalog::lyrics_track(*state.db, caller.account_id, artist, title, false);
        });
    }
    if (!track) {
        return asked;
    }
    storage::rows::LyricsList found;
    try {
        found = catalog::song_lyrics(*state.db, caller.account_id, *track, remote_of(state));
    } catch (const util::ServiceError& e) {
        if (e.kind() == util::ServiceError::Kind::NotFound) {
            return asked;
        }
        throw service_error_to_subsonic(e);
    }
    SubsonicNode node("lyrics");
    if (found.structuredLyrics.empty()) {
        return node;
    }
    const storage::rows::StructuredLyrics& first = found.structuredLyrics.front();
    if (first.displayArtist) {
        node.set_text("artist", *first.displayArtist);
    }
    node.set_text("title", first.displayTitle);
    std::string text;
    for (std::size_t i = 0; i < first.line.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += first.line[i].value;
    }
    node.set_content(std::move(text));
    return node;
}

SubsonicNode get_lyrics_by_song_id(const AppState& state, const SubsonicPrincipal& caller,
                                   const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "id");
    const auto found = service_result(
        [&] { return catalog::song_lyrics(*state.db, caller.account_id, id, remote_of(state)); });
    SubsonicNode node("lyricsList");
    for (const auto& sheet : found.structuredLyrics) {
        node.append_child(elements::structured_lyrics_element(sheet));
    }
    return node;
}

} // namespace tarnwick::subsonic::browse
