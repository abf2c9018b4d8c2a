// The folder and ID3 browsing methods: music folders, indexes, directories, an artist, an
// album, a song and the genres.

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "catalog/access.hpp"
#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "catalog/subsonic_reads.hpp"
#include "storage/database.hpp"
#include "subsonic/browse/catalog_methods.hpp"
#include "subsonic/elements/catalog_elements.hpp"
#include "subsonic/elements/record_elements.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"

namespace tarnwick::subsonic::browse {

namespace {

constexpr std::string_view kIgnoredArticles = "The El La Les Le L'";
constexpr std::string_view kBrowseTarget = "tarnwick_server::subsonic::browse";

char ascii_upper(UChar32 c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c);
    }
    return '#';
}

// The Latin letter a code point beyond ASCII is filed under: decomposed, its marks removed,
// then ICU's Latin-ASCII (Ł to L, Ø to O, Đ to D, ß to ss), which leaves every other script
// as it is, so a Cyrillic, Greek or CJK name stays under "#".
char latin_index_key(UChar32 c) {
    thread_local const std::unique_ptr<icu::Transliterator> to_ascii = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
            "NFKD; [:Nonspacing Mark:] Remove; Latin-ASCII", UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    if (!to_ascii) {
        return '#';
    }
    icu::UnicodeString text(c);
    to_ascii->transliterate(text);
    return text.isEmpty() ? '#' : ascii_upper(text.char32At(0));
}

// The index letter of a name: its first letter, upper-cased with its diacritics removed (Ó
// under O); a digit, a sign or another script "#".
char index_key(std::string_view name) {
    if (name.empty()) {
        return '#';
    }
    if (static_cast<unsigned char>(name.front()) < 0x80) {
        return ascii_upper(static_cast<unsigned char>(name.front()));
    }
    std::int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(name.data(), at, static_cast<std::int32_t>(std::min<std::size_t>(name.size(), 8)), c);
    if (c < 0) {
        return '#';
    }
    // An index of many such names asks for few first letters: each is transliterated once.
    thread_local std::unordered_map<UChar32, char> known;
    if (const auto found = known.find(c); found != known.end()) {
        return found->second;
    }
    if (known.size() >= 4096) {
        known.clear();
    }
    return known.emplace(c, latin_index_key(c)).first->second;
}

SubsonicNode as_child(const storage::rows::SongItem& song) {
    SubsonicNode node = elements::song_element(song);
    node.rename("child");
    return node;
}

} // namespace

BrowseCatalog load_browse_catalog(const AppState& state, const SubsonicPrincipal& caller,
                                  const SubsonicParams& params, bool with_albums) {
    const auto folders = param_uuid_list(params, "musicFolderId");
    try {
        BrowseCatalog out;
        for (auto& library : catalog::visible_libraries(*state.db, caller.account_id, folders)) {
            out.libraries.emplace_back(library.id, std::move(library.name));
        }
        out.artists = catalog::shared_album_artists(*state.db, caller.account_id, folders);
        if (with_albums) {
            out.albums = catalog::visible_albums(*state.db, caller.account_id, folders);
        }
        return out;
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
}

std::shared_ptr<const std::vector<storage::rows::SongItem>>
albumless_tracks(const AppState& state, const SubsonicPrincipal& caller,
                 std::span<const util::Uuid> library_ids) {
    auto songs = service_result([&] {
        return catalog::shared_albumless_songs(*state.db, caller.account_id, library_ids,
                                               kAlbumlessCeiling);
    });
    if (static_cast<std::int64_t>(songs->size()) == kAlbumlessCeiling) {
        util::log_warn(
            kBrowseTarget, "album-less tracks reached the folder ceiling; the listing may be short",
            {{"libraries", catalog::id_array(library_ids)}, {"limit", kAlbumlessCeiling}});
    }
    return songs;
}

SubsonicNode get_music_folders(const AppState& state, const SubsonicPrincipal& caller,
                               const SubsonicParams&, std::string_view) {
    std::vector<std::pair<util::Uuid, std::string>> folders;
    for (auto& library : service_result(
             [&] { return catalog::visible_libraries(*state.db, caller.account_id, {}); })) {
        folders.emplace_back(library.id, std::move(library.name));
    }
    return SubsonicNode("musicFolders").with_music_folders(folders);
}

SubsonicNode get_indexes(const AppState& state, const SubsonicPrincipal& caller,
                         const SubsonicParams& params, std::string_view name) {
    const bool artists_variant = name == "getArtists";
    const BrowseCatalog browse = load_browse_catalog(state, caller, params, false);
    std::shared_ptr<const std::vector<storage::rows::SongItem>> albumless;
    if (!artists_variant) {
        albumless = albumless_tracks(state, caller, param_uuid_list(params, "musicFolderId"));
    }
    const std::span<const storage::rows::SongItem> songs =
        albumless ? std::span<const storage::rows::SongItem>(*albumless)
                  : std::span<const storage::rows::SongItem>();
    // "#" sorts before the letters; each letter keeps the artists' loaded order. The groups are
    // counted first so that every element is made once in its place and never moved.
    std::array<std::size_t, 256> group_sizes{};
    for (const auto& [artist, album_count] : *browse.artists) {
        ++group_sizes[static_cast<unsigned char>(index_key(artist.name))];
    }
    SubsonicNode node(artists_variant ? "artists" : "indexes");
    node.set_text("ignoredArticles", kIgnoredArticles);
    node.set_int("lastModified", util::now_millis());
    std::array<std::size_t, 256> group_of{};
    node.reserve_children(
        static_cast<std::size_t>(std::count_if(group_sizes.begin(), group_sizes.end(),
                                               [](std::size_t size) { return size > 0; })) +
        songs.size());
    for (std::size_t key = 0; key < group_sizes.size(); ++key) {
        if (group_sizes[key] == 0) {
            continue;
        }
        group_of[key] = node.children().size();
        SubsonicNode index("index");
        index.set_text("name", std::string(1, static_cast<char>(key)));
        index.reserve_children(group_sizes[key]);
        node.append_child(std::move(index));
    }
    for (const auto& [artist, album_count] : *browse.artists) {
        const auto key = static_cast<unsigned char>(index_key(artist.name));
        node.children()[group_of[key]].append_child(elements::artist_element(artist, album_count));
    }
    for (const auto& song : songs) {
        node.append_child(as_child(song));
    }
    return node;
}

SubsonicNode get_music_directory(const AppState& state, const SubsonicPrincipal& caller,
                                 const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "id");
    const BrowseCatalog browse = load_browse_catalog(state, caller, params, false);
    SubsonicNode directory("directory");
    directory.set_text("id", id.to_string());

    for (const auto& [library_id, name] : browse.libraries) {
        if (library_id != id) {
            continue;
        }
        directory.set_text("name", name);
        for (const auto& [artist, album_count] : *browse.artists) {
            if (artist.library_id == id) {
                directory.append_child(
                    elements::album_as_child(elements::artist_element(artist, album_count)));
            }
        }
        const util::Uuid only[] = {id};
        // Held here: the list may be a remembered answer no longer kept, and a range over a
        // temporary's target would outlive the temporary.
        const auto albumless = albumless_tracks(state, caller, only);
        for (const auto& song : *albumless) {
            directory.append_child(as_child(song));
        }
        return directory;
    }

    // Only "not found" moves on from the artist to the album.
    try {
        const storage::rows::ArtistDetail detail =
            catalog::artist_detail(*state.db, caller.account_id, id);
        directory.set_text("name", detail.artist.name);
        for (const auto& album : detail.albums) {
            directory.append_child(elements::album_as_child(elements::album_element(album)));
        }
        return directory;
    } catch (const util::ServiceError& e) {
        if (e.kind() != util::ServiceError::Kind::NotFound) {
            throw service_error_to_subsonic(e);
        }
    }

    // An album answers only inside the request's libraries: a visible album (any member
    // library, an available track) whose library is among them. This is the scope's album list
    // without reading every album of it.
    try {
        const auto found = catalog::album_with_tracks(*state.db, caller.account_id, id);
        const bool in_scope =
            std::any_of(browse.libraries.begin(), browse.libraries.end(), [&](const auto& library) {
                return library.first == found.album.library_id;
            });
        if (in_scope) {
            directory.set_text("name", found.album.title);
            for (const auto& song : found.songs) {
                directory.append_child(as_child(song));
            }
            return directory;
        }
    } catch (const util::ServiceError& e) {
        if (e.kind() != util::ServiceError::Kind::NotFound) {
            throw service_error_to_subsonic(e);
        }
    }
    throw SubsonicError::not_found();
}

SubsonicNode get_artist(const AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "id");
    const storage::rows::ArtistDetail detail =
        service_result([&] { return catalog::artist_detail(*state.db, caller.account_id, id); });
    SubsonicNode node = elements::artist_element(detail.artist, detail.album_count);
    for (const auto& album : detail.albums) {
        node.append_child(elements::album_element(album));
    }
    return node;
}

SubsonicNode get_album(const AppState& state, const SubsonicPrincipal& caller,
                       const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "id");
    const auto found = service_result(
        [&] { return catalog::album_with_tracks(*state.db, caller.account_id, id); });
    SubsonicNode node = elements::album_element(found.album);
    for (const auto& song : found.songs) {
        node.append_child(elements::song_element(song));
    }
    return node;
}

SubsonicNode get_song(const AppState& state, const SubsonicPrincipal& caller,
                      const SubsonicParams& params, std::string_view) {
    const util::Uuid id = param_required_uuid(params, "id");
    const util::Uuid ids[] = {id};
    const auto songs =
        service_result([&] { return catalog::songs_by_ids(*state.db, ids, caller.account_id); });
    if (songs.empty()) {
        throw SubsonicError::not_found();
    }
    return elements::song_element(songs.front());
}

SubsonicNode get_genres(const AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params, std::string_view) {
    const auto folders = param_uuid_list(params, "musicFolderId");
    const auto genres =
        service_result([&] { return catalog::list_genres(*state.db, folders, caller.account_id); });
    SubsonicNode node("genres");
    for (const auto& genre : genres) {
        node.append_child(SubsonicNode("genre")
                              .with_int("songCount", genre.song_count)
                              .with_int("albumCount", genre.album_count)
                              .with_content(genre.name));
    }
    return node;
}

} // namespace tarnwick::subsonic::browse
