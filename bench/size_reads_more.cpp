// More reads a member uses, at size, on a copy of the shared generated catalogue
// (bench_catalogue.hpp: two libraries of 100,000 tracks each, 1,000,000 plays of the account) with
// what these reads need added to it once (kept in $TMPDIR/tw-bench-size-more-v12/, or at another
// size in the folder `sized_folder` names; delete it to regenerate). Its rows are numbered after
// the catalogue's last track, album and artist, whatever its size; the counts below are those of
// the default size, and the starred, rated and filed tracks, starred artists, bookmarks and the
// enrichment grow with the catalogue, as its own stars do:
// - 41 playlists of the account (one of 1,000 entries, 40 of 250, five of them public) and ten
//   public playlists of 100 entries of a second account;
// - a "Various Artists" album artist with 400 compilations of 12 tracks by many artists, and an
//   artist with 200 albums of 10 tracks, both with plays; the enrichment cache of three providers
//   for every artist name (a bio, 50 neighbours each);
// - 1,000 starred and 500 rated tracks, 250 starred artists, a queue of 500 tracks, 20 shares of
//   50 tracks, 100 bookmarks, 400,000 journal events of two accounts;
// - 20 filed folders holding 4,000 tracks.
// Reads: the playlist list (JSON, and the counted summaries the Subsonic list answers), one
// 1,000-entry playlist (JSON and Subsonic getPlaylist, answer text included), the sync snapshot
// (read alone, and with its JSON body as the endpoint answers it) and the sync channel's cursor,
// the disk folder tree (the root, a folder of 10,000 album folders, an album folder), the filed
// folder tree, the artist page with enrichment (8 albums, 200 albums, Various Artists; and that
// last read afresh, without it), the artist list (first and a deep page), one album page (12 and
// 400 songs deep in a compilation), one track, the JSON share list, a page of unavailable tracks
// and one filed folder's tracks;
// and the kept answers of the playlist list, the 1,000-entry playlist, the snapshot and the two
// trees, asked right after a commit that leaves them standing and after one that ends them, and
// the snapshot's gzip form (joined from the listing's kept compressed piece, or with that piece
// made too) and brotli form made from its answer, and its gzip form as the first read after a
// star makes it.
// Each benchmark reports the p50 and p99 of its calls in milliseconds; with TW_BENCH_PLANS=1 the
// plan of every statement the reads run is printed to standard error first. With
// TW_BENCH_CONNECTIONS=N (N > 1) each iteration runs the read from N threads at once, each on its
// own connection of an N-connection pool over the same copy; the p50/p99 are those of all calls.
// With TW_BENCH_SAME=1 the answers written straight from the song rows are first compared byte
// for byte with the same answers written from kept songs.

#include "bench_catalogue.hpp"

#include <zlib.h>

#include "api/catalog/artist_enrichment.hpp"
#include "api/libraries/library_admin_json.hpp"
#include "api/libraries/library_json.hpp"
#include "api/playlists/kept_listing.hpp"
#include "api/playlists/playlist_json.hpp"
#include "api/sync/sync.hpp"
#include "catalog/albums.hpp"
#include "catalog/artists.hpp"
#include "catalog/browse.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "http/kept_answer.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "quality/analysis.hpp"
#include "remote/enrichment/providers.hpp"
#include "services/library/library_folders.hpp"
#include "services/library/library_tree.hpp"
#include "services/playlists/playlists.hpp"
#include "services/shares/shares.hpp"
#include "services/user_data/sync_snapshot.hpp"
#include "storage/migrations.hpp"
#include "storage/sync/sync_journal.hpp"
#include "subsonic/dispatch.hpp"
#include "subsonic/elements/song_texts.hpp"
#include "subsonic/envelope.hpp"
#include "subsonic/playlists/playlist_methods.hpp"
#include "subsonic/shares/share_methods.hpp"
#include "subsonic/tree.hpp"
#include "json/writer.hpp"

#include <mutex>
#include <thread>

namespace {

using namespace tarnwick;
using namespace tarnwick::bench;

constexpr const char* kMore = R"SQL(
BEGIN;
INSERT INTO account (id, username, password_hash, role, disabled, created_at, updated_at)
  VALUES ('e0000000-0000-4000-8000-000000000002', 'other', 'x', 'user', 0, 1, 1);
INSERT INTO library_member (library_id, user_id, role, created_at)
  VALUES ('f0000000-0000-4000-8000-000000000000', 'e0000000-0000-4000-8000-000000000002',
          'listener', 1);
INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at) VALUES
  (printf('a0000000-0000-4000-8000-%012x', @ARTISTS@), 'f0000000-0000-4000-8000-000000000000',
   'Various Artists', 'various artists', 1, 1),
  (printf('a0000000-0000-4000-8000-%012x', @ARTISTS@ + 1), 'f0000000-0000-4000-8000-000000000000',
   'Prolific', 'prolific', 1, 1);
WITH RECURSIVE s(n) AS (SELECT @ALBUMS@ UNION ALL SELECT n + 1 FROM s WHERE n < @ALBUMS@ + 599)
INSERT INTO album (id, library_id, title, canonical_title, album_artist_id, album_artist_name,
                   is_compilation, year, created_at, updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000000',
         CASE WHEN n < @ALBUMS@ + 400 THEN 'Compilation ' || (n - @ALBUMS@)
              ELSE 'Record ' || (n - @ALBUMS@ - 400) END,
         'more ' || n,
         printf('a0000000-0000-4000-8000-%012x',
                CASE WHEN n < @ALBUMS@ + 400 THEN @ARTISTS@ ELSE @ARTISTS@ + 1 END),
         CASE WHEN n < @ALBUMS@ + 400 THEN 'Various Artists' ELSE 'Prolific' END,
         CASE WHEN n < @ALBUMS@ + 400 THEN 1 ELSE 0 END, 1960 + n % 60, n, 1 FROM s;
WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i < 6799)
INSERT INTO track (id, library_id, album_id, relative_path, file_size, file_modified_at,
                   quick_hash, full_hash, title, album_title, artist_display, genre_display, year,
                   track_number, disc_number, duration_ms, is_available, created_at, updated_at)
  SELECT printf('c0000000-0000-4000-8000-%012x', @TRACKS@ + i),
         'f0000000-0000-4000-8000-000000000000',
         printf('b0000000-0000-4000-8000-%012x', a),
         CASE WHEN a < @ALBUMS@ + 400
                   THEN 'Various Artists/Compilation ' || (a - @ALBUMS@) || '/' || k || '.flac'
              ELSE 'Prolific/Record ' || (a - @ALBUMS@ - 400) || '/' || k || '.flac' END,
         30000000, 1, printf('%064x', @TRACKS@ + i), printf('%064x', @TRACKS@ + i), 'Song ' || i,
         CASE WHEN a < @ALBUMS@ + 400 THEN 'Compilation ' || (a - @ALBUMS@)
              ELSE 'Record ' || (a - @ALBUMS@ - 400) END,
         CASE WHEN i < 4800 THEN 'Artist ' || ((@TRACKS@ + 1 + i) * 31 % @HALF_ARTISTS@ * 2)
              ELSE 'Prolific' END,
         'Genre ' || (i % 40), 1960 + a % 60, k, 1, 200000, 1, @TRACKS@ + i, 1
  FROM (SELECT i, CASE WHEN i < 4800 THEN @ALBUMS@ + i / 12
                       ELSE @ALBUMS@ + 400 + (i - 4800) / 10 END AS a,
               CASE WHEN i < 4800 THEN i % 12 + 1 ELSE (i - 4800) % 10 + 1 END AS k FROM s);
INSERT INTO track_genre (track_id, genre_id, library_id)
  SELECT id, printf('d0000000-0000-4000-8000-%012x', (rowid - 1) % 40), library_id FROM track
  WHERE rowid > @TRACKS@;
INSERT INTO track_participant (track_id, artist_id, library_id, role, position)
  SELECT id, printf('a0000000-0000-4000-8000-%012x',
                    CASE WHEN rowid <= @TRACKS@ + 4800 THEN (rowid * 31) % @HALF_ARTISTS@ * 2
                         ELSE @ARTISTS@ + 1 END),
         library_id, 'artist', 0 FROM track WHERE rowid > @TRACKS@;
INSERT INTO track_participant (track_id, artist_id, library_id, role, position)
  SELECT t.id, al.album_artist_id, t.library_id, 'albumartist', 0
  FROM track t JOIN album al ON al.id = t.album_id WHERE t.rowid > @TRACKS@;
INSERT INTO track_credit (track_id, library_id, role, sub_role, position, name)
  SELECT tp.track_id, tp.library_id, tp.role, tp.sub_role, tp.position, a.name
  FROM track t JOIN track_participant tp ON tp.track_id = t.id JOIN artist a ON a.id = tp.artist_id
  WHERE t.rowid > @TRACKS@;
INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, genres)
  SELECT t.rowid, t.id, t.library_id, t.title, t.album_title,
         CASE WHEN al.album_artist_name = t.artist_display
                   THEN t.artist_display || ' ' || t.artist_display
              WHEN al.album_artist_name < t.artist_display
                   THEN al.album_artist_name || ' ' || t.artist_display || ' ' || t.artist_display
              ELSE t.artist_display || ' ' || al.album_artist_name || ' ' || t.artist_display END,
         t.genre_display
  FROM track t JOIN album al ON al.id = t.album_id WHERE t.rowid > @TRACKS@;
INSERT INTO library_event (event_id, library_id, entity_type, entity_id, action, payload_json,
                           changed_at)
  SELECT printf('60000000-0000-4000-8000-%012x', @TRACKS@ * 3 / 2 + rowid), library_id, 'album',
         id, 'upsert', '{}', 1 FROM album WHERE rowid > @ALBUMS@;
INSERT INTO library_event (event_id, library_id, entity_type, entity_id, action, payload_json,
                           changed_at)
  SELECT printf('60000000-0000-4000-8000-%012x', @TRACKS@ * 2 + rowid), library_id, 'track', id,
         'upsert', json_object('full_hash', full_hash), 1 FROM track WHERE rowid > @TRACKS@;
UPDATE library SET derivations_owed = derivations_owed + 1
  WHERE id = 'f0000000-0000-4000-8000-000000000000';
INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at)
  VALUES ('10000000-0000-4000-8000-000000000000', 'e0000000-0000-4000-8000-000000000001',
          'A thousand', 0, 1, 100);
WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 999)
INSERT INTO playlist_track (playlist_id, track_id, position, added_at)
  SELECT '10000000-0000-4000-8000-000000000000',
         printf('c0000000-0000-4000-8000-%012x', (n * 7919 + 13) % (@TRACKS@ + 6800)), n, 1 FROM k;
WITH RECURSIVE p(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM p WHERE n < 40)
INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at)
  SELECT printf('10000000-0000-4000-8000-%012x', n), 'e0000000-0000-4000-8000-000000000001',
         'Playlist ' || n, CASE WHEN n <= 5 THEN 1 ELSE 0 END, n, n FROM p;
WITH RECURSIVE p(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM p WHERE n < 40),
               k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 249)
INSERT INTO playlist_track (playlist_id, track_id, position, added_at)
  SELECT printf('10000000-0000-4000-8000-%012x', p.n),
         printf('c0000000-0000-4000-8000-%012x', (p.n * 1000003 + k.n * 7907) % @TRACKS@), k.n, 1
  FROM p, k;
WITH RECURSIVE p(n) AS (SELECT 100 UNION ALL SELECT n + 1 FROM p WHERE n < 109)
INSERT INTO playlist (id, owner_user_id, name, public, created_at, updated_at)
  SELECT printf('10000000-0000-4000-8000-%012x', n), 'e0000000-0000-4000-8000-000000000002',
         'Public ' || n, 1, n, n FROM p;
WITH RECURSIVE p(n) AS (SELECT 100 UNION ALL SELECT n + 1 FROM p WHERE n < 109),
               k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 99)
INSERT INTO playlist_track (playlist_id, track_id, position, added_at)
  SELECT printf('10000000-0000-4000-8000-%012x', p.n),
         printf('c0000000-0000-4000-8000-%012x', (p.n * 7 + k.n * 1999) % @TRACKS@ / 2 * 2), k.n, 1
  FROM p, k;
INSERT INTO user_star (user_id, entity_type, entity_id, starred_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', 'track', id, rowid FROM track
  WHERE rowid % 200 = 0;
INSERT INTO user_star (user_id, entity_type, entity_id, starred_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', 'artist', id, rowid FROM artist
  WHERE rowid % 20 = 0;
INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', 'track', id, rowid % 5 + 1, 1 FROM track
  WHERE rowid % 400 = 0;
INSERT INTO play_queue (user_id, current_track_id, position_ms, updated_at)
  VALUES ('e0000000-0000-4000-8000-000000000001', 'c0000000-0000-4000-8000-000000000001', 0, 1);
WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 499)
INSERT INTO play_queue_track (user_id, track_id, position)
  SELECT 'e0000000-0000-4000-8000-000000000001',
         printf('c0000000-0000-4000-8000-%012x', n * 211 + 1), n FROM k;
WITH RECURSIVE p(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM p WHERE n < 19)
INSERT INTO share (id, owner_user_id, token_hash, created_at, updated_at)
  SELECT printf('20000000-0000-4000-8000-%012x', n), 'e0000000-0000-4000-8000-000000000001',
         randomblob(32), n, n FROM p;
WITH RECURSIVE p(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM p WHERE n < 19),
               k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n < 49)
INSERT INTO share_track (share_id, track_id, position)
  SELECT printf('20000000-0000-4000-8000-%012x', p.n),
         printf('c0000000-0000-4000-8000-%012x', p.n * 5003 + k.n * 17), k.n FROM p, k;
INSERT INTO bookmark (user_id, track_id, position_ms, created_at, updated_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', id, 1000, rowid, rowid FROM track
  WHERE rowid % 2000 = 7;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 399999)
INSERT INTO sync_operation (user_id, operation_id, created_at, applied_at)
  SELECT printf('e0000000-0000-4000-8000-%012x', n % 2 + 1),
         printf('30000000-0000-4000-8000-%012x', n), n, n FROM s;
-- An event for each of these operations alone, in their order (the plays reported through the
-- play writer journalled their own); the claims are kept by key, without row ids.
INSERT INTO sync_event (event_id, user_id, operation_id, entity_type, entity_id, action,
                        changed_at)
  SELECT printf('40000000-0000-4000-8000-%012x', created_at + 1), user_id, operation_id,
         'scrobble', 'c0000000-0000-4000-8000-000000000001', 'append', created_at
  FROM sync_operation WHERE operation_id LIKE '30000000-%' ORDER BY created_at;
WITH RECURSIVE p(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM p WHERE n < 19)
INSERT INTO library_folder (id, library_id, parent_id, name, name_key, created_by, created_at,
                            updated_at)
  SELECT printf('50000000-0000-4000-8000-%012x', n), 'f0000000-0000-4000-8000-000000000000', NULL,
         'Folder ' || n, 'folder ' || n, 'e0000000-0000-4000-8000-000000000001', 1, 1 FROM p;
INSERT INTO track_placement (track_id, library_id, folder_id, placed_by, placed_at)
  SELECT id, library_id, printf('50000000-0000-4000-8000-%012x', (rowid / 50) % 20),
         'e0000000-0000-4000-8000-000000000001', 1 FROM track
  WHERE library_id = 'f0000000-0000-4000-8000-000000000000' AND rowid % 50 = 2;
INSERT OR IGNORE INTO metadata_artist (provider, name_canonical, outcome, bio_summary, bio_full,
                                       fetched_at, expires_at)
  SELECT p.name, a.canonical_name, 'hit', 'summary', 'full', 1, 9000000000000
  FROM artist a, (SELECT 'lastfm' AS name UNION SELECT 'deezer' UNION SELECT 'theaudiodb') p;
WITH RECURSIVE r(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM r WHERE k < 49)
INSERT OR IGNORE INTO metadata_artist_similar (provider, name_canonical, rank, similar_name,
                                               similar_canonical, score)
  SELECT m.provider, m.name_canonical, r.k, 'Artist ' || ((a.rowid * 31 + r.k * 97) % @ARTISTS@),
         'artist ' || ((a.rowid * 31 + r.k * 97) % @ARTISTS@), 1.0 - r.k / 100.0
  FROM metadata_artist m JOIN artist a ON a.canonical_name = m.name_canonical, r;
COMMIT;
)SQL";

const Uuid kLibrary = id_of('f', 0);
const Uuid kThousand = id_of('1', 0);
// The rows above come after the catalogue's own: the first artist, album and track numbers past
// its last.
const Uuid kVariousArtists = id_of('a', catalogue_size().artists());
const Uuid kProlific = id_of('a', catalogue_size().artists() + 1);

// After the rows above: 50,000 plays of the added tracks reported through the play writer, one a
// minute from September 2001 (before every other play); then a rescan that finds every 97th added
// track gone; then the derivation the scans owe, as a finished scan runs it.
void listen_then_rescan(const storage::Database& db) {
    constexpr long kPlays = 50'000;
    constexpr long kPerReport = 400;
    const long tracks = catalogue_size().tracks;
    for (long first = 0; first < kPlays; first += kPerReport) {
        storage::between_batches(db);
        const auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        for (long n = first; n < first + kPerReport; ++n) {
            services::scrobbling::record_play(*tx, kAccount, id_of('c', tracks + (n * 13) % 6800),
                                              true, 1'000'000'000'000 + n * 60'000, Uuid::v7(),
                                              std::nullopt, std::nullopt);
        }
        tx.commit();
    }
    {
        const auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        tx->exec(sized_sql(R"SQL(
UPDATE track SET is_available = 0, unavailable_since = 1796083200000, updated_at = 1796083200000
  WHERE rowid > @TRACKS@ AND (rowid - @TRACKS@ - 1) % 97 = 0;
INSERT INTO library_event (event_id, library_id, entity_type, entity_id, action, payload_json,
                           changed_at)
  SELECT printf('70000000-0000-4000-8000-%012x', @TRACKS@ * 3 / 2 + rowid), library_id, 'track',
         id, 'delete', '{}', 1796083200000 FROM track
  WHERE rowid > @TRACKS@ AND (rowid - @TRACKS@ - 1) % 97 = 0;
UPDATE library SET derivations_owed = derivations_owed + 1
  WHERE id = 'f0000000-0000-4000-8000-000000000000';
)SQL"));
        tx.commit();
    }
    derive_as_a_scan_does(db);
}

const std::filesystem::path& copy_file() {
    static const std::filesystem::path file = catalogue_copy(
        "tw-bench-size-more-v12", kMore, std::chrono::seconds(600), listen_then_rescan);
    return file;
}

storage::Database open_copy(std::size_t pool) {
    storage::PoolOptions options;
    options.path = copy_file();
    options.max_connections = pool;
    options.acquire_timeout = std::chrono::seconds(120);
    return storage::Database(std::make_shared<storage::Pool>(options));
}

// One connection, so that the plans see every statement; migrated when this tree has a
// migration the copy lacks (an index), so that the reads run on this tree's schema. (A migration
// run checks every foreign key of the copy: seconds, so not on every start.)
const storage::Database& copy() {
    static const storage::Database db = [] {
        auto out = open_copy(1);
        const bool pending = [&] {
            auto conn = out.acquire();
            return storage::migration_status(*conn).state !=
                   storage::MigrationStatus::State::Current;
        }();
        if (pending) {
            out.migrate();
        }
        return out;
    }();
    return db;
}

const storage::Database& pooled() {
    static const storage::Database db = [] {
        copy();
        return open_copy(connections());
    }();
    return db;
}

// The application state over a database, with the three enrichment providers configured (every
// cached answer is fresh, and no lane would run a lookup).
state::AppState make_state(const storage::Database& db) {
    state::AppState state;
    state.db = std::make_shared<storage::Database>(db);
    state.config = std::make_shared<config::Config>();
    state.services = services::build_domain_services(*state.config);
    config::MetadataSettings settings;
    settings.providers = {config::MetadataProvider::LastFm, config::MetadataProvider::Deezer,
                          config::MetadataProvider::TheAudioDb};
    settings.lastfm_key = "k";
    settings.theaudiodb_key = "k";
    settings.lastfm_url = "http://127.0.0.1:9/2.0/";
    settings.deezer_url = "http://127.0.0.1:9";
    settings.theaudiodb_url = "http://127.0.0.1:9/api";
    remote::set_metadata_providers(
        *state.remote, remote::enrichment::metadata_providers_from_config(
                           *state.db, settings, std::filesystem::temp_directory_path()));
    return state;
}

const state::AppState& state_of(const storage::Database& db) {
    static const state::AppState single = make_state(copy());
    if (&db == &copy()) {
        return single;
    }
    static const state::AppState many = make_state(pooled());
    return many;
}

using Read = std::function<std::size_t(const storage::Database&)>;

// One call per iteration on the one-connection copy, or `connections()` calls at once.
void measured(benchmark::State& state, const Read& read) {
    const std::size_t threads = connections();
    copy();
    if (threads == 1) {
        state_of(copy());
        timed(state, [&] { return read(copy()); });
        return;
    }
    state_of(pooled());
    timed_at_once(state, threads, [&] { return read(pooled()); });
}

// ---- Playlists ----

// As the list's handler answers: the listing, written.
std::size_t playlist_list_json(const storage::Database& db) {
    const auto listing = services::playlists::load_playlist_listing(db, kAccount, true);
    std::string out = json::new_buffer();
    api::playlists::write_list(out, listing);
    return listing.playlists.size();
}

std::size_t playlist_summaries(const storage::Database& db) {
    return services::playlists::load_playlist_summaries(db, kAccount, true).size();
}

std::size_t playlist_json(const storage::Database& db) {
    const auto item = services::playlists::load_playlist(db, kAccount, kThousand);
    std::string out = json::new_buffer();
    api::playlists::to_json(out, item);
    return item.songs.size();
}

const subsonic::SubsonicPrincipal kCaller{"bench", kAccount, storage::rows::AccountRole::User};

std::size_t playlist_subsonic(const storage::Database& db) {
    auto node = subsonic::playlists::get_playlist(
        state_of(db), kCaller, subsonic::SubsonicParams{{{"id", kThousand.to_string()}}}, {});
    const std::size_t entries = node.children().size();
    // The answer's text as the front end writes it: the envelope holding the playlist.
    auto envelope = subsonic::SubsonicResponse::ok().push_child(std::move(node));
    return subsonic::response_text(envelope, true, false).size() > 0 ? entries : 0;
}

void BM_PlaylistList(benchmark::State& state) {
    const bool json = state.range(0) == 0;
    state.SetLabel(json ? "JSON list with songs" : "counted summaries");
    measured(state, json ? Read(playlist_list_json) : Read(playlist_summaries));
}
BENCHMARK(BM_PlaylistList)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Playlist1000(benchmark::State& state) {
    const bool json = state.range(0) == 0;
    state.SetLabel(json ? "JSON" : "Subsonic getPlaylist");
    measured(state, json ? Read(playlist_json) : Read(playlist_subsonic));
}
BENCHMARK(BM_Playlist1000)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- Sync ----

std::size_t snapshot(const storage::Database& db) {
    const auto taken = services::user_data::load_snapshot(state_of(db), kAccount, false);
    std::size_t songs = 0;
    for (const auto& entries : taken.playlists.entries) {
        songs += entries.size();
    }
    return songs + taken.favorites.size() + taken.history.size();
}

void BM_SyncSnapshot(benchmark::State& state) {
    measured(state, snapshot);
}
BENCHMARK(BM_SyncSnapshot)->Unit(benchmark::kMillisecond)->Iterations(10);

// The endpoint's whole work: the snapshot read and its JSON body.
void BM_SyncSnapshotJson(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        std::string out;
        api::sync::write_account_snapshot(out, state_of(db), kAccount, false);
        return out.size();
    });
}
BENCHMARK(BM_SyncSnapshotJson)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SyncSocketCursor(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        return static_cast<std::size_t>(storage::sync::max_cursor(db, kAccount));
    });
}
BENCHMARK(BM_SyncSocketCursor)->Unit(benchmark::kMillisecond)->Iterations(50);

// ---- Folders ----

const char* const kTreeFolders[] = {"", "Artist", "Artist/Album 124", "Various Artists"};

void BM_DiskTree(benchmark::State& state) {
    const char* folder = kTreeFolders[state.range(0)];
    state.SetLabel(*folder == '\0' ? "root" : folder);
    measured(state, [&](const storage::Database& db) {
        const auto level = services::library::list_level(db, kAccount, kLibrary, folder, 0, 100);
        return level.folders.size() + level.tracks.size();
    });
}
BENCHMARK(BM_DiskTree)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FiledFolderTree(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        return services::library::folder_tree(db, kAccount, kLibrary).folders.size();
    });
}
BENCHMARK(BM_FiledFolderTree)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- Shares, unavailable tracks, a folder's tracks ----

const Uuid kFiledFolder = id_of('5', 0);

// The JSON share list: the 20 shares of 50 tracks, each track tested for visibility.
void BM_SharesList(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        return services::shares::list_share_responses(state_of(db), kAccount).size();
    });
}
BENCHMARK(BM_SharesList)->Unit(benchmark::kMillisecond)->Iterations(20);

// A page of the first library's unavailable tracks (about 4,000): its count and its 50 rows.
void BM_UnavailableTracks(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        auto conn = db.acquire();
        return library::lifecycle::list_missing_tracks(*conn, kLibrary, false, 0, 50, 0)
            .tracks.size();
    });
}
BENCHMARK(BM_UnavailableTracks)->Unit(benchmark::kMillisecond)->Iterations(20);

// The tracks of one filed folder, as the folder's page computes them after a write.
void BM_FolderTracks(benchmark::State& state) {
    measured(state, [](const storage::Database& db) {
        return services::library::folder_tracks(db, kAccount, kLibrary, kFiledFolder, 0, 100)
            .size();
    });
}
BENCHMARK(BM_FolderTracks)->Unit(benchmark::kMillisecond)->Iterations(20);

// ---- Kept answers ----

// The answers the routes keep until a commit writes a table they read (api/remembered_answer.hpp),
// through the same keeping, each asked right after a commit. Argument 0: one quality measurement,
// written as the background analysis writes it (a table none of them reads), so the kept answer
// stands; argument 1: a star of an artist given and taken back (the stars are a table the
// answers holding songs read), so those are read and written afresh each time: the first read
// after a write that changes them.

void analysis_commit() {
    static const auto track = [] {
        auto conn = copy().acquire();
        auto stmt = conn->prepare("SELECT id, full_hash FROM track ORDER BY rowid LIMIT 1");
        stmt.step();
        return std::pair{std::string(stmt.row().text(0)), std::string(stmt.row().text(1))};
    }();
    quality::store_measurement(
        copy(), std::string(64, 'f'),
        {{track.first, track.second,
          quality::QualityMeasurement::unreadable(quality::Failure::Decode)}});
}

void star_commit() {
    auto conn = copy().acquire();
    conn->prepare("INSERT INTO user_star (user_id, entity_type, entity_id, starred_at) VALUES (?1, "
                  "'artist', ?2, 1)")
        .bind(1, kAccount.to_string())
        .bind(2, kProlific.to_string())
        .run();
    conn->prepare("DELETE FROM user_star WHERE user_id = ?1 AND entity_id = ?2")
        .bind(1, kAccount.to_string())
        .bind(2, kProlific.to_string())
        .run();
}

std::size_t kept_answer(const storage::Database& db, storage::VerifiedKind kind,
                        const std::string& scope,
                        const std::function<std::shared_ptr<const http::KeptAnswer>()>& answer) {
    const auto kept = std::static_pointer_cast<const http::KeptAnswer>(catalog::remembered_read(
        db, kind, kAccount, scope, [&]() -> std::shared_ptr<const void> { return answer(); }));
    return kept->size();
}

struct KeptRead {
    const char* name;
    storage::VerifiedKind kind;
    const char* scope;
    void (*write)(const storage::Database&, std::string&);
    // The answer itself, for a read that may answer a text it keeps (instead of `write`).
    std::shared_ptr<const http::KeptAnswer> (*answer)(const storage::Database&) = nullptr;
};

const KeptRead kKeptReads[] = {
    {"playlist list", storage::VerifiedKind::Playlists, "public", nullptr,
     [](const storage::Database& db) {
         // As the route answers it.
         auto conn = db.acquire();
         return api::playlists::listing_answer(db, *conn, kAccount, true);
     }},
    {"1,000-entry playlist", storage::VerifiedKind::Playlist,
     "10000000-0000-4000-8000-000000000000",
     [](const storage::Database& db, std::string& out) {
         api::playlists::write_playlist(
             out, services::playlists::load_playlist_text(db, kAccount, kThousand));
     }},
    {"sync snapshot", storage::VerifiedKind::SyncSnapshot, "direct", nullptr,
     [](const storage::Database& db) {
         // As the route answers it: the listing's text one of its pieces.
         return api::sync::account_snapshot_answer(state_of(db), kAccount, false);
     }},
    {"disk tree root", storage::VerifiedKind::DiskTree, "root",
     [](const storage::Database& db, std::string& out) {
         api::libraries::to_json(out,
                                 services::library::list_level(db, kAccount, kLibrary, "", 0, 100));
     }},
    {"filed folder tree", storage::VerifiedKind::FolderTree, "tree",
     [](const storage::Database& db, std::string& out) {
         api::libraries::to_json(out, services::library::folder_tree(db, kAccount, kLibrary));
     }},
};

void BM_KeptAnswer(benchmark::State& state) {
    const KeptRead& read = kKeptReads[state.range(0) / 2];
    const bool unrelated = state.range(0) % 2 == 0;
    state.SetLabel(std::string(read.name) +
                   (unrelated ? ", after an analysis commit" : ", after a star"));
    const auto commit = unrelated ? analysis_commit : star_commit;
    const auto call = [&](const storage::Database& db) {
        return kept_answer(db, read.kind, read.scope, [&] {
            if (read.answer != nullptr) {
                return read.answer(db);
            }
            std::string out = json::new_buffer();
            read.write(db, out);
            return std::make_shared<const http::KeptAnswer>(std::move(out));
        });
    };
    const std::size_t threads = connections();
    copy();
    state_of(copy());
    if (threads == 1) {
        timed(
            state, [&] { return call(copy()); }, commit);
        return;
    }
    state_of(pooled());
    timed_at_once(
        state, threads, [&] { return call(pooled()); }, commit);
}
BENCHMARK(BM_KeptAnswer)->DenseRange(0, 9)->Unit(benchmark::kMillisecond)->Iterations(20);

// The compressed forms of the sync snapshot's answer, as a kept answer makes each for the first
// request asking it after a write (a client sending accept-encoding): argument 0 gzip with the
// playlist listing's compressed piece kept (after a star, which leaves the listing standing; a
// client accepting both gets gzip), 1 brotli (a client accepting br alone), 2 gzip with the
// listing's piece made too (after a write that ends the listing). Each call compresses the same
// answer afresh; the items are the compressed bytes. Argument 3: the whole first read after a
// star as the route makes it in gzip, the answer read and written again and its form made.
// Argument 4: brotli asked of the same fresh answer by 8 callers at once (the devices of an
// account reading their snapshot after its write).
void BM_SnapshotForm(benchmark::State& state) {
    static const char* const labels[] = {
        "sync snapshot, gzip, listing's piece kept", "sync snapshot, brotli",
        "sync snapshot, gzip, listing's piece made", "sync snapshot, gzip, after a star",
        "sync snapshot, brotli, 8 callers at once"};
    const auto row = state.range(0);
    const auto coding = row == 1 || row == 4 ? http::Coding::Brotli : http::Coding::Gzip;
    state.SetLabel(labels[row]);
    copy();
    const auto answer = api::sync::account_snapshot_answer(state_of(copy()), kAccount, false);
    if (row == 3) {
        const auto call = [&] {
            const auto kept = std::static_pointer_cast<const http::KeptAnswer>(
                catalog::remembered_read(copy(), storage::VerifiedKind::SyncSnapshot, kAccount,
                                         "direct", [&]() -> std::shared_ptr<const void> {
                                             return api::sync::account_snapshot_answer(
                                                 state_of(copy()), kAccount, false);
                                         }));
            return kept->make_form(http::Coding::Gzip)->size();
        };
        call();
        timed(state, call, star_commit);
        return;
    }
    const auto fresh = [&] {
        if (answer->text) {
            return std::make_shared<const http::KeptAnswer>(*answer->text);
        }
        auto parts = answer->parts();
        if (row == 2) {
            for (auto& part : parts) {
                if (part.kept) {
                    part.kept = std::make_shared<const http::KeptText>(part.text);
                }
            }
        }
        return std::make_shared<const http::KeptAnswer>(parts);
    };
    // The listing's piece, kept from a compressed read before; the form checked once against
    // the plain answer (the process fails when it does not inflate to the same bytes).
    const auto form = fresh()->make_form(coding);
    if (coding == http::Coding::Gzip) {
        std::string plain;
        answer->append_to(plain);
        std::string unpacked(plain.size() + 1, '\0');
        z_stream stream{};
        inflateInit2(&stream, 15 + 16);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(form->data()));
        stream.avail_in = static_cast<uInt>(form->size());
        stream.next_out = reinterpret_cast<Bytef*>(unpacked.data());
        stream.avail_out = static_cast<uInt>(unpacked.size());
        const bool ended = inflate(&stream, Z_FINISH) == Z_STREAM_END && stream.avail_in == 0;
        unpacked.resize(unpacked.size() - stream.avail_out);
        inflateEnd(&stream);
        if (!ended || unpacked != plain) {
            std::fprintf(stderr, "the snapshot's gzip form does not inflate to its text\n");
            std::exit(1);
        }
    }
    if (row == 4) {
        std::shared_ptr<const http::KeptAnswer> shared;
        timed_at_once(
            state, 8, [&] { return shared->make_form(coding)->size(); }, [&] { shared = fresh(); });
        return;
    }
    timed(state, [&] { return fresh()->make_form(coding)->size(); });
}
BENCHMARK(BM_SnapshotForm)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(5);

// The Subsonic long song lists as the front writes them (JSON): with a node per song, or (`/1`)
// their songs written from the kept texts in the answer's form. getStarred2 is timed as the
// first read after a star (its element is kept until then); the others as repeated reads.
struct SubsonicList {
    const char* label;
    const char* method;
    std::vector<subsonic::ParamPair> params;
};

const SubsonicList kSubsonicLists[] = {
    {"getPlaylist (1,000)", "getPlaylist", {{"id", kThousand.to_string()}}},
    {"getShares", "getShares", {}},
    {"getStarred2, after a star", "getStarred2", {}},
    {"getRandomSongs (500)", "getRandomSongs", {{"size", "500"}}},
};

std::string subsonic_answer(const storage::Database& db, const SubsonicList& list,
                            std::optional<subsonic::elements::AnswerForm> form) {
    std::optional<subsonic::elements::ScopedAnswerForm> scoped;
    if (form) {
        scoped.emplace(*form);
    }
    const subsonic::SubsonicParams params{list.params};
    auto node = std::string_view(list.method) == "getShares"
                    ? subsonic::shares::share_method(state_of(db), kCaller, params, list.method)
                    : subsonic::dispatch(state_of(db), kCaller, list.method, params);
    if (form && form->legacy) {
        node = subsonic::strip_for_legacy_client(std::move(node));
    }
    auto envelope = subsonic::SubsonicResponse::ok().push_child(std::move(node));
    return subsonic::response_text(envelope, !form || form->json, form && form->legacy);
}

// With TW_BENCH_SAME=1, on the first of these benchmarks (not while the process starts: the
// answer tree's writers keep tables of their own, which may not be made by then): the Subsonic
// lists but the random draw, in every form, written from kept texts against a node per song,
// byte for byte (the process fails on the first difference).
void same_subsonic_bytes() {
    if (const char* flag = std::getenv("TW_BENCH_SAME"); flag == nullptr || *flag != '1') {
        return;
    }
    static const bool compared = [] {
        const auto compare = [](const std::string& name, const std::string& written,
                                const std::string& nodes) {
            std::fprintf(stderr, "%s: %zu bytes from the nodes, %zu written from kept texts: %s\n",
                         name.c_str(), nodes.size(), written.size(),
                         written == nodes ? "the same" : "DIFFERENT");
            if (written != nodes) {
                std::exit(1);
            }
        };
        for (const auto& list : kSubsonicLists) {
            if (std::string_view(list.method) == "getRandomSongs") {
                continue;
            }
            for (const bool json : {false, true}) {
                for (const bool legacy : {false, true}) {
                    const subsonic::elements::AnswerForm form{json, legacy};
                    const subsonic::SubsonicParams params{list.params};
                    auto node =
                        std::string_view(list.method) == "getShares"
                            ? subsonic::shares::share_method(state_of(copy()), kCaller, params,
                                                             list.method)
                            : subsonic::dispatch(state_of(copy()), kCaller, list.method, params);
                    if (legacy) {
                        node = subsonic::strip_for_legacy_client(std::move(node));
                    }
                    auto envelope = subsonic::SubsonicResponse::ok().push_child(std::move(node));
                    const std::string nodes = subsonic::response_text(envelope, json, legacy);
                    compare(std::string(list.label) + (json ? ", JSON" : ", XML") +
                                (legacy ? ", legacy" : ""),
                            subsonic_answer(copy(), list, form), nodes);
                }
            }
        }
        return true;
    }();
    (void)compared;
}

void BM_SubsonicList(benchmark::State& state) {
    same_subsonic_bytes();
    const SubsonicList& list = kSubsonicLists[state.range(0)];
    const bool written = state.range(1) == 1;
    state.SetLabel(std::string(list.label) + (written ? ", written from kept texts" : ", nodes"));
    const auto form =
        written ? std::optional(subsonic::elements::AnswerForm{true, false}) : std::nullopt;
    const auto call = [&](const storage::Database& db) {
        return subsonic_answer(db, list, form).size();
    };
    const std::size_t threads = connections();
    copy();
    state_of(copy());
    const bool after_star = std::string_view(list.method) == "getStarred2";
    if (threads == 1) {
        if (after_star) {
            timed(
                state, [&] { return call(copy()); }, star_commit);
        } else {
            timed(state, [&] { return call(copy()); });
        }
        return;
    }
    state_of(pooled());
    if (after_star) {
        timed_at_once(
            state, threads, [&] { return call(pooled()); }, star_commit);
    } else {
        timed_at_once(state, threads, [&] { return call(pooled()); });
    }
}
BENCHMARK(BM_SubsonicList)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// With TW_BENCH_SAME=1: the answers the routes write straight from the song rows against the
// same answers written from kept songs (and the sync snapshot from its kept parts), byte for
// byte, on this catalogue (the process fails on the first difference).
const bench::BeforeBenchmarks kSameBytes([] {
    if (const char* flag = std::getenv("TW_BENCH_SAME"); flag == nullptr || *flag != '1') {
        return;
    }
    const auto compare = [](const char* name, const std::string& from_rows,
                            const std::string& from_songs) {
        std::fprintf(stderr, "%s: %zu bytes from the rows, %zu from kept songs: %s\n", name,
                     from_rows.size(), from_songs.size(),
                     from_rows == from_songs ? "the same" : "DIFFERENT");
        if (from_rows != from_songs) {
            std::exit(1);
        }
    };
    for (const bool include_public : {true, false}) {
        std::string rows;
        api::playlists::write_list(
            rows, services::playlists::load_playlist_texts(copy(), kAccount, include_public));
        std::string songs;
        api::playlists::write_list(
            songs, std::span<const storage::rows::PlaylistItem>(
                       services::playlists::load_playlists(copy(), kAccount, include_public)));
        compare(include_public ? "playlist list (with public)" : "playlist list (own)", rows,
                songs);
    }
    std::string rows;
    api::playlists::write_playlist(
        rows, services::playlists::load_playlist_text(copy(), kAccount, kThousand));
    std::string songs;
    api::playlists::to_json(songs, services::playlists::load_playlist(copy(), kAccount, kThousand));
    compare("1,000-entry playlist", rows, songs);
    // The snapshot as the route writes it (its parts kept), first and after a star, against the
    // snapshot read whole from the rows.
    for (const char* when : {"sync snapshot", "sync snapshot after a star"}) {
        if (std::string_view(when) != "sync snapshot") {
            star_commit();
        }
        std::string whole;
        api::sync::write_snapshot(
            whole, services::user_data::load_snapshot(state_of(copy()), kAccount, false));
        std::string kept;
        api::sync::write_account_snapshot(kept, state_of(copy()), kAccount, false);
        compare(when, whole, kept);
    }
});

// ---- Artists, albums, tracks ----

const Uuid kPageArtists[] = {id_of('a', 43), kProlific, kVariousArtists};
const char* const kPageLabels[] = {"8 albums", "200 albums", "Various Artists, 400 albums"};

// The pages of artists of many albums are kept until a write to what they read, so all calls
// but the first of those take the kept page: the last row reads the Various Artists page
// afresh every call (without the enrichment).
void BM_ArtistPage(benchmark::State& state) {
    if (state.range(0) == 3) {
        state.SetLabel("Various Artists, 400 albums, read afresh");
        measured(state, [&](const storage::Database& db) {
            return catalog::artist_detail(db, kAccount, kVariousArtists,
                                          catalog::ArtistReading::Afresh)
                       .albums.size() +
                   catalog::appears_on(db, kAccount, kVariousArtists).size();
        });
        return;
    }
    const Uuid artist = kPageArtists[state.range(0)];
    state.SetLabel(kPageLabels[state.range(0)]);
    measured(state, [&](const storage::Database& db) {
        const auto page = api::catalog::artist_detail(state_of(db), kAccount, artist);
        return page.detail.albums.size() + page.detail.appears_on->size();
    });
}
BENCHMARK(BM_ArtistPage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ArtistList(benchmark::State& state) {
    const std::int64_t offset = state.range(0);
    state.SetLabel("offset " + std::to_string(offset));
    measured(state, [&](const storage::Database& db) {
        return catalog::list_artists(db, kAccount, std::nullopt, offset, 50).size();
    });
}
// The deep page four fifths of the way down the list.
BENCHMARK(BM_ArtistList)
    ->Arg(0)
    ->Arg(catalogue_size().artists() * 4 / 5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

const Uuid kAlbums[] = {id_of('b', 123), id_of('b', catalogue_size().albums() + 7)};

void BM_AlbumPage(benchmark::State& state) {
    const Uuid album = kAlbums[state.range(0)];
    state.SetLabel(state.range(0) == 0 ? "10 songs" : "compilation, 12 songs");
    measured(state, [&](const storage::Database& db) {
        return catalog::album_with_tracks(db, kAccount, album).songs.size();
    });
}
BENCHMARK(BM_AlbumPage)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Track(benchmark::State& state) {
    const Uuid ids[] = {id_of('c', 104729)};
    measured(state, [&](const storage::Database& db) {
        return catalog::songs_by_ids(db, ids, kAccount).size();
    });
}
BENCHMARK(BM_Track)->Unit(benchmark::kMillisecond)->Iterations(50);

void run_each_read() {
    const auto& db = copy();
    playlist_list_json(db);
    playlist_summaries(db);
    playlist_json(db);
    playlist_subsonic(db);
    snapshot(db);
    storage::sync::max_cursor(db, kAccount);
    for (const char* folder : kTreeFolders) {
        services::library::list_level(db, kAccount, kLibrary, folder, 0, 100);
    }
    services::library::folder_tree(db, kAccount, kLibrary);
    for (const Uuid& artist : kPageArtists) {
        api::catalog::artist_detail(state_of(db), kAccount, artist);
    }
    catalog::list_artists(db, kAccount, std::nullopt, catalogue_size().artists() * 4 / 5, 50);
    for (const Uuid& album : kAlbums) {
        catalog::album_with_tracks(db, kAccount, album);
    }
    const Uuid ids[] = {id_of('c', 104729)};
    catalog::songs_by_ids(db, ids, kAccount);
    services::shares::list_share_responses(state_of(db), kAccount);
    {
        auto conn = db.acquire();
        library::lifecycle::list_missing_tracks(*conn, kLibrary, false, 0, 50, 0);
    }
    services::library::folder_tracks(db, kAccount, kLibrary, kFiledFolder, 0, 100);
}

const bench::BeforeBenchmarks kPlansPrinted([] {
    if (const char* flag = std::getenv("TW_BENCH_PLANS"); flag == nullptr || *flag != '1') {
        return;
    }
    state_of(copy());
    print_plans(copy(), run_each_read);
});

} // namespace
