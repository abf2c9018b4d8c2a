// Every kind of kept answer through the one harness (storage/kept_answers_harness.hpp), each by
// the path a request takes: the JSON API and the Subsonic front answering in process, and the
// look-ups the media routes make; each compared byte for byte with the same request answered by
// an application whose database handle keeps nothing, after random writes to the tables the
// kinds read. And a guard: every kind the store names has a case here, so a kind added later
// cannot go without one.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "api/api_request.hpp"
#include "api/catalog/catalog_json.hpp"
#include "api/kept/kept_writes.hpp"
#include "api/routes.hpp"
#include "auth/instance_key.hpp"
#include "auth/security.hpp"
#include "auth/sign_in.hpp"
#include "catalog/access.hpp"
#include "catalog/media_sources.hpp"
#include "catalog/reads_fixture.hpp"
#include "http/app.hpp"
#include "services/accounts/api_tokens.hpp"
#include "services/accounts/subsonic_credentials.hpp"
#include "services/discovery/search.hpp"
#include "services/user_data/transcoding_profiles.hpp"
#include "state/app_state.hpp"
#include "storage/kept_answers_harness.hpp"
#include "storage/sync/sync_signals.hpp"
#include "subsonic/front.hpp"
#include "util/clock.hpp"

namespace tarnwick {
namespace {

using kept_test::KeptAnswers;
using kept_test::KeptKind;
using kept_test::on_one;
using kept_test::pick;
using kept_test::Write;
using reads_test::TrackSpec;
using storage::VerifiedKind;
using util::Uuid;

constexpr std::string_view kPassword = "kept and fresh";
constexpr std::int64_t kDay = 86'400'000;

// One application over a database handle: the JSON API and the Subsonic front.
struct Server {
    state::AppState state;
    std::shared_ptr<const http::Application> api;
    std::shared_ptr<const http::Application> subsonic;

    Server(const storage::Database& db, const std::filesystem::path& folder) {
        auto config = std::make_shared<config::Config>();
        state.db = std::make_shared<storage::Database>(db);
        state.config = config;
        state.artwork_dir = folder / "artwork";
        state.auth =
            services::build_auth_service(*config, state.db, auth::SignInLimiter::create(1000));
        state.services = services::build_domain_services(*config);
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        state.instance_key = auth::load_or_create_instance_key(folder / "instance.key");
        api = api::build(api::FrontOptions{}, api::route_context(state));
        http::Router router;
        subsonic::add_routes(router, state);
        subsonic = std::make_shared<http::Application>(
            std::move(router), [](http::Request&) { return http::Response(404); },
            http::AppOptions{});
    }

    // The answer as the client reads it: status, type and body.
    static std::string text_of(const http::Response& answer) {
        return std::to_string(answer.status) + " " +
               std::string(answer.headers.get("content-type").value_or("-")) + "\n" + answer.body;
    }

    std::string get(const std::string& target, const std::string& token) const {
        auto request = test::api_request("GET", target);
        request.headers.set("authorization", "Bearer " + token);
        return text_of(api->handle(std::move(request)));
    }

    // The browsing lists' `lastModified` is the moment of the request: it is left out.
    std::string rest(const std::string& target) const {
        static const std::regex moment("\"lastModified\":[0-9]+");
        auto request = test::api_request("GET", target);
        return std::regex_replace(text_of(subsonic->handle(std::move(request))), moment,
                                  "\"lastModified\":-");
    }
};

// A list answer whose order is drawn afresh for every request (the similar songs take turns at
// random), as its members in one order.
std::string in_one_order(const std::string& text) {
    const auto body = text.find('\n');
    boost::system::error_code error;
    auto parsed = boost::json::parse(text.substr(body + 1), error);
    if (error || !parsed.is_array()) {
        return text;
    }
    std::vector<std::string> members;
    for (const auto& member : parsed.as_array()) {
        members.push_back(boost::json::serialize(member));
    }
    std::sort(members.begin(), members.end());
    std::string out = text.substr(0, body + 1);
    for (const auto& member : members) {
        out += member + "\n";
    }
    return out;
}

class EveryKind : public ::testing::Test {
protected:
    void SetUp() override {
        me = cat.account("me");
        other = cat.account("other");
        cat.exec("UPDATE account SET role = 'admin' WHERE id = ?", {me.to_string()});
        mine = cat.library("mine", me);
        shared = cat.library("shared", other);
        cat.member(shared, me);
        for (const Uuid& library : {mine, shared}) {
            const Uuid band = cat.artist(library, "Band");
            const Uuid solo = cat.artist(library, "Solo");
            artists.insert(artists.end(), {band, solo});
            const Uuid rock = cat.genre(library, "Rock", "rock");
            const Uuid jazz = cat.genre(library, "Jazz", "jazz");
            genres.insert(genres.end(), {rock, jazz});
            // The same songs on three albums: probable duplicates of one another.
            for (const char* title : {"Alpha", "Beta", "Gamma"}) {
                const Uuid album = cat.album(library, title, 2001, band);
                cat.album_credit(library, album, band, 0);
                albums.push_back(album);
                for (int n = 0; n < 3; ++n) {
                    const Uuid track = cat.track(
                        library,
                        TrackSpec{.title = "Song " + std::to_string(n),
                                  .album = album,
                                  .year = 1990 + 5 * n,
                                  .track_number = n + 1,
                                  .artwork = reads_test::hash_of("0123456789"[tracks.size() % 10]),
                                  .path = std::string(title) + "/" + std::to_string(n) + ".flac",
                                  .created_at = now - static_cast<std::int64_t>(n) * kDay});
                    cat.credit(library, track, n % 2 == 0 ? band : solo, "artist", 0);
                    cat.tag(library, track, n == 1 ? jazz : rock);
                    index_track(library, track, "Song " + std::to_string(n), title,
                                n % 2 == 0 ? "Band" : "Solo");
                    tracks.push_back(track);
                }
            }
            // A song of no album, for the lists of album-less songs.
            const Uuid loose = cat.track(library, TrackSpec{.title = "Loose", .path = "loose.mp3"});
            cat.credit(library, loose, solo, "artist", 0);
            // A credit that names two of the library's artists at once, for the credits to split.
            const Uuid both = cat.artist(library, "Band, Solo");
            artists.push_back(both);
            cat.credit(library, tracks[tracks.size() - 2], both, "artist", 1);
            tracks.push_back(loose);
        }
        prolific_albums();
        for (int i = 0; i < 3; ++i) {
            playlists.push_back(playlist(i % 2 == 0 ? me : other, i != 0));
            for (int k = 0; k < 4; ++k) {
                cat.exec("INSERT INTO playlist_track (playlist_id, track_id, position, added_at) "
                         "VALUES (?, ?, ?, 1)",
                         {playlists.back().to_string(),
                          tracks[(3 * i + 2 * k) % tracks.size()].to_string(), std::to_string(k)});
            }
        }
        for (const char* name : {"Live", "Studio"}) {
            const Uuid folder = Uuid::v4();
            cat.exec("INSERT INTO library_folder (id, library_id, parent_id, name, name_key, "
                     "created_by, created_at, updated_at) VALUES (?, ?, NULL, ?, lower(?), ?, 1, "
                     "1)",
                     {folder.to_string(), mine.to_string(), name, name, me.to_string()});
            folders.push_back(folder);
        }
        std::mt19937 setup(7);
        for (int i = 0; i < 30; ++i) {
            cat.play(i % 5 == 0 ? other : me, pick(setup, tracks), now - (i * 7 + 1) * 3'600'000);
        }
        for (int i = 0; i < 6; ++i) {
            cat.star(me, "track", tracks[i * 3], now - i * 1000);
        }
        cat.star(me, "album", albums[0], now);
        cat.star(me, "artist", artists[1], now);

        // Both applications open the Subsonic credential with the one instance key there.
        kept.emplace(cat.db(), cat.file().parent_path());
        fresh_db.emplace(kept_test::fresh_handle(cat.file()));
        fresh.emplace(*fresh_db, cat.file().parent_path());
        token =
            services::accounts::create_api_token(cat.db(), me, me, "test", {}, std::nullopt).secret;
        key = services::accounts::set_subsonic_credential(cat.db(), *kept->state.instance_key, me,
                                                          "me", kPassword);
    }

    // An artist of more albums than a page shows, and more albums in one library than the name
    // order's kept slices begin at.
    void prolific_albums() {
        prolific = cat.artist(mine, "Prolific");
        std::string album_rows = "[";
        std::string track_rows = "[";
        for (int i = 0; i < 1010; ++i) {
            const Uuid album = Uuid::v4();
            const Uuid track = Uuid::v4();
            const std::string title = "Opus " + std::to_string(1000 + (i * 7919) % 1010);
            album_rows +=
                std::string(i ? "," : "") + "[\"" + album.to_string() + "\",\"" + title + "\"]";
            track_rows += std::string(i ? "," : "") + "[\"" + track.to_string() + "\",\"" +
                          album.to_string() + "\",\"" + title + "\"]";
            if (i < 4) {
                prolific_tracks.push_back(track);
            }
        }
        album_rows += "]";
        track_rows += "]";
        cat.exec("INSERT INTO album (id, library_id, title, canonical_title, album_artist_id, "
                 "album_artist_name, year, created_at, updated_at) SELECT value ->> 0, ?, "
                 "value ->> 1, lower(value ->> 1), ?, 'Prolific', 1980, 1, 1 FROM json_each(?)",
                 {mine.to_string(), prolific.to_string(), album_rows});
        cat.exec("INSERT INTO album_participant (album_id, artist_id, library_id, role, position) "
                 "SELECT value ->> 0, ?, ?, 'albumartist', 0 FROM json_each(?)",
                 {prolific.to_string(), mine.to_string(), album_rows});
        cat.exec(
            "INSERT INTO track (id, library_id, album_id, relative_path, file_size, "
            "file_modified_at, quick_hash, full_hash, title, duration_ms, is_available, "
            "created_at, updated_at) SELECT value ->> 0, ?, value ->> 1, 'opus/' || "
            "(value ->> 0) || '.flac', 100, 1, ?, ?, value ->> 2, 1000, 1, 1, 1 FROM "
            "json_each(?)",
            {mine.to_string(), reads_test::hash_of('a'), reads_test::hash_of('b'), track_rows});
        cat.exec("INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, "
                 "position) SELECT value ->> 0, ?, ?, 'artist', '', 0 FROM json_each(?)",
                 {prolific.to_string(), mine.to_string(), track_rows});
        // As the derivation counts it: a page of many albums.
        cat.exec("INSERT INTO artist_role_stats (artist_id, library_id, role, album_count, "
                 "song_count) VALUES (?, ?, 'albumartist', 1010, 1010)",
                 {prolific.to_string(), mine.to_string()});
    }

    void index_track(const Uuid& library, const Uuid& track, const std::string& title,
                     const std::string& album, const std::string& artist) {
        cat.exec("INSERT OR REPLACE INTO track_fts (rowid, track_id, library_id, title, album, "
                 "artists, genres) VALUES ((SELECT rowid FROM track WHERE id = ?1), ?1, ?, ?, ?, "
                 "?, '')",
                 {track.to_string(), library.to_string(), title, album, artist});
    }

    Uuid playlist(const Uuid& owner, bool is_public) {
        const Uuid id = Uuid::v4();
        cat.exec(
            "INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at) "
            "VALUES (?, ?, 'List', ?, 1, ?)",
            {id.to_string(), owner.to_string(), is_public ? "1" : "0", std::to_string(++clock)});
        return id;
    }

    // A Subsonic call signed as the browsing players sign: by token and salt, or by API key.
    std::string rest(const Server& server, const std::string& method, const std::string& params,
                     bool by_key = false) const {
        const std::string salt = "s4lt";
        const std::string sign =
            by_key ? "apiKey=" + key : "u=me&s=" + salt + "&t=" + auth::md5_hex({kPassword, salt});
        return server.rest("/rest/" + method + "?" + sign + "&v=1.16.1&c=test&f=json" +
                           (params.empty() ? "" : "&" + params));
    }

    // The first mix the listing names, so that one mix's tracks are asked by its id.
    static std::string first_mix(const std::string& listing) {
        const auto at = listing.find("\"id\":\"");
        if (at == std::string::npos) {
            return "none";
        }
        const auto from = at + 6;
        return listing.substr(from, listing.find('"', from) - from);
    }

    static std::string media_source(const storage::Database& db, const Uuid& account,
                                    const std::vector<Uuid>& ids) {
        std::string out;
        for (const auto& id : ids) {
            const auto source = catalog::media_source(db, account, id);
            if (!source) {
                out += "none\n";
                continue;
            }
            out += source->library_id.to_string() + " " + source->root_path.string() + " " +
                   source->relative_path + " " + (source->is_available ? "available" : "gone") +
                   " " + std::to_string(source->duration_ms) + " " +
                   std::to_string(source->other_roots.size()) + "\n";
        }
        return out;
    }

    static std::string artwork(const storage::Database& db, const Uuid& account,
                               const std::vector<std::string>& keys) {
        std::string out;
        for (const auto& key : keys) {
            const auto found = catalog::resolve_artwork(db, account, key);
            out += found ? found->hash + " " + found->format + "\n" : "none\n";
        }
        return out;
    }

    static std::string default_profile(const storage::Database& db, const Uuid& account) {
        const auto profile = services::user_data::remembered_default(db, account);
        return *profile
                   ? (*profile)->format + " " + std::to_string((*profile)->bitrate.value_or(-1))
                   : "none";
    }

    static std::string search(const storage::Database& db, const Uuid& account) {
        const auto found = services::discovery::catalog_search(db, account, "song alpha", {}, {});
        std::string out;
        for (const auto& artist : found.artists) {
            out += "artist " + artist.id.to_string() + " " + artist.name + "\n";
        }
        for (const auto& album : found.albums) {
            api::catalog::to_json(out, album);
            out += "\n";
        }
        for (const auto& song : found.songs) {
            api::catalog::to_json(out, song);
            out += "\n";
        }
        return out;
    }

    // The look-ups kept under the database's mark, each read where nothing else of the store
    // is asked before it: any verified read of another kind starts the mark's entries again,
    // which would hide one that outlived a commit.
    std::vector<KeptKind> marked_kinds() {
        std::vector<Uuid> sources(tracks.begin(), tracks.begin() + 4);
        sources.push_back(tracks[15]);
        const std::vector<std::string> keys = {tracks[0].to_string(), albums[1].to_string(),
                                               artists[0].to_string(), reads_test::hash_of('3'),
                                               tracks[14].to_string()};
        return {
            {"media sources",
             {VerifiedKind::MediaSource},
             [this, sources] { return media_source(cat.db(), me, sources); },
             [this, sources] { return media_source(*fresh_db, me, sources); }},
            {"artwork",
             {VerifiedKind::Artwork},
             [this, keys] { return artwork(cat.db(), me, keys); },
             [this, keys] { return artwork(*fresh_db, me, keys); }},
            {"the search index's records",
             {VerifiedKind::SearchIndexMarks},
             [this] { return search(cat.db(), me); },
             [this] { return search(*fresh_db, me); }},
        };
    }

    // A case of the harness answered by both applications the same way.
    KeptKind api_case(std::string name, std::vector<VerifiedKind> kinds, std::string target) {
        return {std::move(name), std::move(kinds),
                [this, target] { return kept->get(target, token); },
                [this, target] { return fresh->get(target, token); }};
    }
    KeptKind rest_case(std::string name, std::vector<VerifiedKind> kinds, std::string method,
                       std::string params = {}, bool by_key = false) {
        return {std::move(name), std::move(kinds),
                [this, method, params, by_key] { return rest(*kept, method, params, by_key); },
                [this, method, params, by_key] { return rest(*fresh, method, params, by_key); }};
    }

    // One case per kind at least; each names the kinds its answer is kept under or carried
    // through, and the harness checks that each of them was found kept.
    std::vector<KeptKind> kinds() {
        const std::string lib = mine.to_string();
        const std::string list = playlists[0].to_string();
        const std::vector<std::string> art_keys = {tracks[0].to_string(), albums[1].to_string(),
                                                   artists[0].to_string(), reads_test::hash_of('3'),
                                                   albums[4].to_string()};
        const std::string similar = "/api/v2/similar-songs/" + tracks[0].to_string();
        std::vector<Uuid> sources(tracks.begin(), tracks.begin() + 3);
        sources.push_back(tracks[12]);
        return {
            api_case("genres", {VerifiedKind::GenreList, VerifiedKind::Bearer}, "/api/v2/genres"),
            api_case("a library's track page", {VerifiedKind::TrackListPage},
                     "/api/v2/libraries/" + lib + "/tracks?offset=2&limit=7"),
            api_case("favorites", {VerifiedKind::Favorites}, "/api/v2/favorites"),
            api_case("ratings", {VerifiedKind::Ratings}, "/api/v2/ratings"),
            api_case("playlists", {VerifiedKind::Playlists},
                     "/api/v2/playlists?include_public=true"),
            api_case("own playlists", {VerifiedKind::Playlists}, "/api/v2/playlists"),
            api_case("a playlist", {VerifiedKind::Playlist}, "/api/v2/playlists/" + list),
            api_case("the sync snapshot",
                     {VerifiedKind::SyncSnapshot, VerifiedKind::PlaylistListing,
                      VerifiedKind::PlaylistEntries, VerifiedKind::FavoritesStanding,
                      VerifiedKind::SyncSnapshotPart},
                     "/api/v2/sync/snapshot"),
            api_case("the disk tree", {VerifiedKind::DiskTree},
                     "/api/v2/libraries/" + lib + "/tree"),
            api_case("a level of the disk tree", {VerifiedKind::DiskTree},
                     "/api/v2/libraries/" + lib + "/tree?path=Alpha"),
            api_case("the folders", {VerifiedKind::FolderTree},
                     "/api/v2/libraries/" + lib + "/folders"),
            api_case("a folder's tracks", {VerifiedKind::FolderTracks},
                     "/api/v2/libraries/" + lib + "/folders/" + folders[0].to_string() + "/tracks"),
            api_case("the unfiled tracks", {VerifiedKind::FolderTracks},
                     "/api/v2/libraries/" + lib + "/folders/unfiled/tracks?limit=5"),
            api_case("the attention summary",
                     {VerifiedKind::AttentionSummary, VerifiedKind::AttentionDuplicates,
                      VerifiedKind::AttentionCandidates},
                     "/api/v2/libraries/" + lib + "/attention"),
            api_case("the attention credits", {VerifiedKind::AttentionCredits},
                     "/api/v2/libraries/" + lib + "/attention/credits"),
            api_case("a page of attention", {VerifiedKind::AttentionPage},
                     "/api/v2/libraries/" + lib + "/attention/tracks?category=missing_year"),
            api_case("probable duplicates", {VerifiedKind::AttentionPage},
                     "/api/v2/libraries/" + lib + "/attention/tracks?category=probable_duplicate"),
            api_case("a deep page of albums by name", {VerifiedKind::AlbumNameOrder},
                     "/api/v2/albums?sort=alphabeticalByName&offset=1000&limit=8"),
            api_case("songs of a genre", {VerifiedKind::GenreSongs},
                     "/api/v2/songs/by-genre?genre=Rock&limit=6"),
            api_case("the statistics of all time", {VerifiedKind::ListeningCounts},
                     "/api/v2/stats?period=all&limit=3"),
            api_case("the statistics of a week", {VerifiedKind::StatisticsWindow},
                     "/api/v2/stats?period=7d&limit=3"),
            api_case("a search", {VerifiedKind::SearchResults, VerifiedKind::SearchIndexMarks},
                     "/api/v2/search?q=alpha"),
            api_case("the mixes", {VerifiedKind::MixList, VerifiedKind::MixOffers},
                     "/api/v2/mixes"),
            {"a mix",
             {VerifiedKind::MixTracks},
             [this] {
                 return kept->get("/api/v2/mixes/" + first_mix(kept->get("/api/v2/mixes", token)),
                                  token);
             },
             [this] {
                 return fresh->get("/api/v2/mixes/" + first_mix(fresh->get("/api/v2/mixes", token)),
                                   token);
             }},
            api_case("an artist of many albums", {VerifiedKind::ArtistPage},
                     "/api/v2/artists/" + prolific.to_string()),
            {"similar songs",
             {VerifiedKind::SimilarNeighbours},
             [this, similar] { return in_one_order(kept->get(similar, token)); },
             [this, similar] { return in_one_order(fresh->get(similar, token)); }},
            rest_case("album artists",
                      {VerifiedKind::AlbumArtists, VerifiedKind::SubsonicSecret,
                       VerifiedKind::SubsonicToken},
                      "getArtists"),
            rest_case("the indexes", {VerifiedKind::AlbumlessSongs}, "getIndexes"),
            rest_case("the starred", {VerifiedKind::Starred, VerifiedKind::StarredElement},
                      "getStarred"),
            rest_case("the starred by id",
                      {VerifiedKind::StarredElement, VerifiedKind::SubsonicListHeads,
                       VerifiedKind::StarredAlbumValues, VerifiedKind::StarredAlbumList,
                       VerifiedKind::StarredArtistList, VerifiedKind::StarredSongIds,
                       VerifiedKind::SubsonicKey},
                      "getStarred2", "", true),
            rest_case("a playlist's songs",
                      {VerifiedKind::Playlist, VerifiedKind::SongValues, VerifiedKind::SongMarks},
                      "getPlaylist", "id=" + playlists[1].to_string()),
            {"media sources",
             {VerifiedKind::MediaSource},
             [this, sources] { return media_source(cat.db(), me, sources); },
             [this, sources] { return media_source(*fresh_db, me, sources); }},
            {"artwork",
             {VerifiedKind::Artwork},
             [this, art_keys] { return artwork(cat.db(), me, art_keys); },
             [this, art_keys] { return artwork(*fresh_db, me, art_keys); }},
            {"the default transcoding profile",
             {VerifiedKind::DefaultProfile},
             [this] { return default_profile(cat.db(), me); },
             [this] { return default_profile(*fresh_db, me); }},
        };
    }

    // The writes come at the tables the kinds read: marks, plays, the catalogue's rows, the
    // memberships, playlists, folders, the search index, profiles and credentials.
    std::vector<Write> writes() {
        const kept_test::Marks marks{cat, me, tracks, albums, artists, clock};
        return {
            marks.star(),
            marks.unstar(),
            marks.rate(),
            [this](std::mt19937& random) {
                const bool mine_play = random() % 4 != 0;
                cat.play(mine_play ? me : other, pick(random, tracks),
                         now - static_cast<std::int64_t>(random() % 240) * 3'600'000);
                return std::string(mine_play ? "play" : "another's play");
            },
            on_one(cat, "UPDATE track SET is_available = 1 - is_available WHERE id = ?", tracks,
                   "flip a track's availability"),
            on_one(cat, "UPDATE track SET title = title || 'x', year = NULL WHERE id = ?", tracks,
                   "retitle a track and clear its year"),
            on_one(cat, "UPDATE album SET title = title || 'y' WHERE id = ?", albums,
                   "retitle an album"),
            on_one(cat,
                   "UPDATE album SET title = 'Opus ' || (abs(random()) % 2000) WHERE id = "
                   "(SELECT album_id FROM track WHERE id = ?)",
                   prolific_tracks, "retitle one of many albums"),
            on_one(cat, "UPDATE artist SET name = name || 'z' WHERE id = ?", artists,
                   "rename an artist"),
            on_one(cat,
                   "UPDATE track_genre SET genre_id = (SELECT id FROM genre WHERE "
                   "library_id = track_genre.library_id AND id != track_genre.genre_id "
                   "LIMIT 1) WHERE track_id = ?",
                   tracks, "move a track to another genre"),
            [this](std::mt19937& random) {
                cat.exec("UPDATE track SET artwork_hash = ? WHERE id = ?",
                         {reads_test::hash_of("0123456789"[random() % 10]),
                          pick(random, tracks).to_string()});
                cat.artwork(reads_test::hash_of('0'));
                return std::string("change a track's artwork");
            },
            kept_test::flip_membership(cat, shared, me, member),
            kept_test::add_entry(cat, playlists, tracks, clock),
            on_one(cat,
                   "DELETE FROM playlist_track WHERE rowid IN (SELECT rowid FROM "
                   "playlist_track WHERE playlist_id = ? LIMIT 1)",
                   playlists, "remove an entry"),
            on_one(cat, "UPDATE playlist SET public = 1 - public, name = name || 'p' WHERE id = ?",
                   playlists, "flip and rename a playlist"),
            [this](std::mt19937& random) {
                const Uuid track = pick(random, tracks);
                cat.exec("DELETE FROM track_placement WHERE track_id = ?", {track.to_string()});
                if (random() % 3 != 0) {
                    cat.exec("INSERT INTO track_placement (track_id, library_id, folder_id, "
                             "placed_by, placed_at) SELECT id, library_id, ?, ?, 1 FROM track "
                             "WHERE id = ? AND library_id = ?",
                             {pick(random, folders).to_string(), me.to_string(), track.to_string(),
                              mine.to_string()});
                }
                return std::string("place a track");
            },
            on_one(cat,
                   "UPDATE library_folder SET name = name || 'f', name_key = name_key || "
                   "'f' WHERE id = ?",
                   folders, "rename a folder"),
            [this](std::mt19937& random) {
                const Uuid track = pick(random, tracks);
                index_track(random() % 2 ? mine : shared, track,
                            "alpha " + std::to_string(random() % 9), "Alpha", "Band");
                return std::string("index a track again");
            },
            [this](std::mt19937& random) {
                if (random() % 2) {
                    cat.exec("DELETE FROM transcoding_profile WHERE user_id = ?", {me.to_string()});
                    return std::string("drop the default profile");
                }
                cat.exec("INSERT OR REPLACE INTO transcoding_profile (user_id, client, format, "
                         "bitrate, updated_at) VALUES (?, '', ?, ?, 1)",
                         {me.to_string(), random() % 2 ? "opus" : "mp3",
                          std::to_string(64 * (1 + random() % 4))});
                return std::string("set the default profile");
            },
            [this](std::mt19937& random) {
                cat.exec("INSERT OR REPLACE INTO track_override (track_id, library_id, title, "
                         "updated_at) SELECT id, library_id, 'Corrected ' || ?, 1 FROM track WHERE "
                         "id = ?",
                         {std::to_string(random() % 5), pick(random, tracks).to_string()});
                return std::string("correct a track's title");
            },
            [this](std::mt19937&) {
                // Moves the counts' counter, not what they hold.
                cat.exec("UPDATE attention_count SET missing_year = missing_year");
                return std::string("rewrite the attention counts");
            },
            [this](std::mt19937& random) {
                const bool revoked = random() % 8 == 0;
                cat.exec(
                    "UPDATE api_token SET revoked_at = ? WHERE user_id = ?",
                    {revoked ? std::optional<std::string>("1") : std::nullopt, me.to_string()});
                return std::string(revoked ? "revoke the API token" : "restore the API token");
            },
            [this](std::mt19937&) {
                // The same password, so a token and salt still sign; the key is a new one.
                key = services::accounts::set_subsonic_credential(
                    cat.db(), *kept->state.instance_key, me, "me", kPassword);
                return std::string("set the Subsonic password again");
            },
            [this](std::mt19937& random) {
                const bool disabled = random() % 8 == 0;
                cat.exec("UPDATE account SET disabled = ? WHERE id = ?",
                         {disabled ? "1" : "0", me.to_string()});
                return std::string(disabled ? "disable the account" : "enable the account");
            },
        };
    }

    reads_test::Catalogue cat;
    std::optional<Server> kept;
    std::optional<storage::Database> fresh_db;
    std::optional<Server> fresh;
    std::string token, key;
    Uuid me, other, mine, shared, prolific;
    std::vector<Uuid> artists, albums, tracks, genres, playlists, folders, prolific_tracks;
    bool member = true;
    std::int64_t clock = 100;
    const std::int64_t now = util::now_millis();
};

TEST_F(EveryKind, EqualsItsFreshAnswerThroughRandomWrites) {
    KeptAnswers harness(cat.db(), kinds());
    harness.run(60, writes());
}

TEST_F(EveryKind, LookUpsKeptUnderTheMarkEqualTheirFreshAnswersAlone) {
    for (auto& each : marked_kinds()) {
        SCOPED_TRACE(each.name);
        KeptAnswers(cat.db(), {each}).run(40, writes());
    }
}

// A kind added to the store without a case here fails: every kind a value of `VerifiedKind`
// names is one the harness above reads through and finds kept.
TEST_F(EveryKind, EveryKindOfTheStoreHasACase) {
    std::set<VerifiedKind> covered;
    for (const auto& each : kinds()) {
        covered.insert(each.kinds.begin(), each.kinds.end());
    }
    const auto all = storage::every_verified_kind();
    ASSERT_GT(all.size(), 40u);
    for (const auto kind : all) {
        EXPECT_TRUE(covered.contains(kind))
            << "no harness case reads \"" << storage::kind_name(kind) << "\" through the store";
    }
}

} // namespace
} // namespace tarnwick
