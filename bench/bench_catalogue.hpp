#pragma once

// The generated catalogue the read benchmarks share: 200,000 tracks, 20,000 albums, 5,000
// artists in two libraries, 1,000,000 submitted plays of one account; the timing of one call
// per iteration as p50/p99 counters; and the query plans of the statements a set of reads runs.
//
// Its size is a setting: TW_BENCH_TRACKS (a multiple of 200,000) and TW_BENCH_PLAYS (a multiple
// of 1,000,000) scale it, keeping its shape: ten tracks an album, forty an artist, forty genres,
// every day of the same 8,334 holding proportionally more plays. A catalogue of another size
// than the default lives in a folder of its own (see `sized_folder`).
//
// The catalogue is generated once into $TMPDIR/tw-bench-catalog-v19/ and reused by later runs
// (delete the folder to regenerate), in the order a library lives it: the rows a first scan
// writes (with SQL, as the scan writes them: each track's raw credits and participants, its
// album artist credited on the track as well, its genre links, its search row and the library's
// feed events), then the derivation that scan runs at its end (the album credits, role counts,
// artist search rows and the kept counts all come from it); the plays through the play writer
// (record_play), as a listener reports them; a rescan that finds some files gone, and its
// derivation. It ends owing no derivation, as a library after a finished scan (about 20 minutes
// on a busy machine). It has no planner statistics (no ANALYZE), like every database the server
// builds by scanning, so the plans measured are the plans users get.

#include "before_benchmarks.hpp"
#include "catalog/derivations.hpp"
#include "services/scrobbling/scrobble_enqueue.hpp"
#include "storage/database.hpp"
#include "util/uuid.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick::bench {

using util::Uuid;

// Identifiers of the generated rows: a kind digit and a running number.
inline std::string id_text(char kind, long n) {
    char out[40];
    std::snprintf(out, sizeof out, "%c0000000-0000-4000-8000-%012lx", kind, n);
    return out;
}
inline Uuid id_of(char kind, long n) {
    return *Uuid::parse(id_text(kind, n));
}

inline const Uuid kAccount = id_of('e', 1);

// The catalogue's size, from TW_BENCH_TRACKS and TW_BENCH_PLAYS (200,000 and 1,000,000 when
// unset). A value that would break the shape the rows below rely on ends the run.
struct CatalogueSize {
    long tracks = 200'000;
    long plays = 1'000'000;

    long albums() const { return tracks / 10; }
    long artists() const { return tracks / 40; }
    // How many times the default's plays a day: each day holds 120 of them per step.
    long play_scale() const { return plays / 1'000'000; }
    // The offset of a deep page of songs: nine tenths into a library's tracks (90,000 at the
    // default size), for the lists of all songs and of one library's alike.
    long deep_offset() const { return tracks * 9 / 20; }
    bool is_default() const { return tracks == 200'000 && plays == 1'000'000; }
};

inline const CatalogueSize& catalogue_size() {
    static const CatalogueSize size = [] {
        const auto read = [](const char* name, long fallback, long step) {
            const char* text = std::getenv(name);
            if (text == nullptr || *text == '\0') {
                return fallback;
            }
            char* end = nullptr;
            const long value = std::strtol(text, &end, 10);
            if (*end != '\0' || value <= 0 || value % step != 0 || value > step * 100) {
                std::cerr << name << "=" << text << ": a multiple of " << step << " up to "
                          << step * 100 << " is expected\n";
                std::exit(2);
            }
            return value;
        };
        CatalogueSize out;
        out.tracks = read("TW_BENCH_TRACKS", out.tracks, 200'000);
        out.plays = read("TW_BENCH_PLAYS", out.plays, 1'000'000);
        return out;
    }();
    return size;
}

// The folder under $TMPDIR of a catalogue named `name`: the name itself at the default size, so
// that catalogues already made are reused, and the name with the size after it at any other.
inline std::string sized_folder(const std::string& name) {
    const auto& size = catalogue_size();
    if (size.is_default()) {
        return name;
    }
    return name + "-" + std::to_string(size.tracks) + "t-" + std::to_string(size.plays) + "p";
}

// Midnight (UTC) after the day of the last generated play: the "now" of reads whose answer
// depends on the time (7 days hold 760 plays, 90 days 10,720, all time 1,000,000).
constexpr std::int64_t kPlaysNow = 1'796'083'200'000;

// (The figures below are those of the default size; the others scale with it.)
// Tracks belong to album t % 20000, albums and artists to library n % 2; the album artist of
// album n is artist (n % 2500) * 2 + n % 2, so it shares the album's library, and is the track
// artist of its tracks; every fifth track also credits a composer, one of the other 2,500 artists
// (4k + 2 in library 0, 4k + 1 in library 1, 16 tracks each), so that every artist row has the
// credits a scan would have made it for. A track's genre is its album's, one of 40.
// The plays come as a listener makes them: sessions of ten plays 4 minutes apart, twelve sessions
// a day at least 30 minutes apart, on 8,334 days from February 2004 (the play writer takes no
// earlier date) to the day before kPlaysNow, whose last day holds four. Session s plays
// the first five tracks of album (s * 7919) % 20000 and the last five of the album two further
// on (another album artist of the same library), so artists are played together with a few
// others only. Every track is played exactly 5 times.
constexpr const char* kGenerateTemplate = R"SQL(
BEGIN;
INSERT INTO account (id, username, password_hash, role, disabled, created_at, updated_at)
  VALUES ('e0000000-0000-4000-8000-000000000001', 'bench', 'x', 'user', 0, 1, 1);
INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, updated_at)
  SELECT printf('f0000000-0000-4000-8000-%012x', n), 'e0000000-0000-4000-8000-000000000001',
         'Library ' || n, '/music/' || n, 'private', n, 1 FROM (SELECT 0 AS n UNION SELECT 1);
INSERT INTO library_member (library_id, user_id, role, created_at)
  SELECT id, owner_user_id, 'owner', 1 FROM library;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < @ARTISTS_LAST@)
INSERT INTO artist (id, library_id, name, canonical_name, created_at, updated_at)
  SELECT printf('a0000000-0000-4000-8000-%012x', n), printf('f0000000-0000-4000-8000-%012x', n % 2),
         'Artist ' || n, 'artist ' || n, 1, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < @ALBUMS_LAST@)
INSERT INTO album (id, library_id, title, canonical_title, album_artist_id, album_artist_name,
                   year, created_at, updated_at)
  SELECT printf('b0000000-0000-4000-8000-%012x', n), printf('f0000000-0000-4000-8000-%012x', n % 2),
         'Album ' || ((n * 7919) % @ALBUMS@), 'album ' || n,
         printf('a0000000-0000-4000-8000-%012x', (n % @HALF_ARTISTS@) * 2 + n % 2),
         'Artist ' || ((n % @HALF_ARTISTS@) * 2 + n % 2), 1960 + n % 60, n, 1 FROM s;
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < 39)
INSERT INTO genre (id, library_id, name, canonical_name, created_at)
  SELECT printf('d0000000-0000-4000-8000-%012x', l * 100 + n),
         printf('f0000000-0000-4000-8000-%012x', l), 'Genre ' || n, 'genre ' || n, 1
  FROM s, (SELECT 0 AS l UNION SELECT 1);
WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n < @TRACKS_LAST@)
INSERT INTO track (id, library_id, album_id, relative_path, file_size, file_modified_at,
                   quick_hash, full_hash, title, album_title, artist_display, genre_display, year,
                   track_number, disc_number, duration_ms, is_available, created_at, updated_at)
  SELECT printf('c0000000-0000-4000-8000-%012x', n),
         printf('f0000000-0000-4000-8000-%012x', (n % @ALBUMS@) % 2),
         printf('b0000000-0000-4000-8000-%012x', n % @ALBUMS@),
         'Artist/Album ' || (n % @ALBUMS@) || '/' || n || '.flac', 30000000, 1,
         printf('%064x', n), printf('%064x', n), 'Track ' || ((n * 104729) % @TRACKS@),
         'Album ' || (n % @ALBUMS@), 'Artist ' || (((n % @ALBUMS@) % @HALF_ARTISTS@) * 2 + n % 2),
         'Genre ' || (n % 40), 1960 + (n % @ALBUMS@) % 60, n / @TWO_ALBUMS@ + 1, (n / @ALBUMS@) % 2 + 1,
         240000, 1, n, 1
  FROM s;
INSERT INTO track_genre (track_id, genre_id, library_id)
  SELECT t.id, printf('d0000000-0000-4000-8000-%012x',
                      (CAST(substr(t.library_id, 25) AS INTEGER)) * 100 + (t.rowid - 1) % 40),
         t.library_id FROM track t;
INSERT INTO track_participant (track_id, artist_id, library_id, role, position)
  SELECT t.id, al.album_artist_id, t.library_id, role.name, 0
  FROM track t JOIN album al ON al.id = t.album_id,
       (SELECT 'artist' AS name UNION ALL SELECT 'albumartist') role;
INSERT INTO track_participant (track_id, artist_id, library_id, role, position)
  SELECT t.id, printf('a0000000-0000-4000-8000-%012x', t.rowid / 10 % @QUARTER_ARTISTS@ * 4 + 2 - (al.rowid - 1) % 2),
         t.library_id, 'composer', 0
  FROM track t JOIN album al ON al.id = t.album_id WHERE t.rowid % 5 = 0;
INSERT INTO track_credit (track_id, library_id, role, sub_role, position, name)
  SELECT tp.track_id, tp.library_id, tp.role, tp.sub_role, tp.position, a.name
  FROM track_participant tp JOIN artist a ON a.id = tp.artist_id;
INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, genres)
  SELECT t.rowid, t.id, t.library_id, t.title, t.album_title,
         CASE WHEN c.name IS NULL OR c.name = t.artist_display
                   THEN t.artist_display || ' ' || t.artist_display
              WHEN c.name < t.artist_display
                   THEN c.name || ' ' || t.artist_display || ' ' || t.artist_display
              ELSE t.artist_display || ' ' || c.name || ' ' || t.artist_display END,
         t.genre_display
  FROM track t LEFT JOIN track_participant tp ON tp.track_id = t.id AND tp.role = 'composer'
       LEFT JOIN artist c ON c.id = tp.artist_id;
INSERT INTO library_event (event_id, library_id, entity_type, entity_id, action, payload_json,
                           changed_at)
  SELECT printf('60000000-0000-4000-8000-%012x', rowid), library_id, 'album', id, 'upsert', '{}',
         1 FROM album;
INSERT INTO library_event (event_id, library_id, entity_type, entity_id, action, payload_json,
                           changed_at)
  SELECT printf('60000000-0000-4000-8000-%012x', @ALBUMS@ + rowid), library_id, 'track', id,
         'upsert', json_object('full_hash', full_hash), 1 FROM track;
INSERT INTO user_star (user_id, entity_type, entity_id, starred_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', 'album', id, rowid FROM album WHERE rowid % 10 = 0;
INSERT INTO user_rating (user_id, entity_type, entity_id, rating, updated_at)
  SELECT 'e0000000-0000-4000-8000-000000000001', 'album', id, rowid % 6, 1 FROM album
  WHERE rowid % 7 = 0;
COMMIT;
)SQL";

// `text` with the catalogue's figures in place of its @NAME@ tokens (the tracks, albums and
// artists, each also as its last number, and a few multiples the rows' shapes use).
inline std::string sized_sql(std::string_view text) {
    const auto& size = catalogue_size();
    const std::pair<const char*, long> values[] = {
        {"@TRACKS_LAST@", size.tracks - 1},
        {"@TRACKS@", size.tracks},
        {"@ALBUMS_LAST@", size.albums() - 1},
        {"@TWO_ALBUMS@", size.albums() * 2},
        {"@ALBUMS@", size.albums()},
        {"@ARTISTS_LAST@", size.artists() - 1},
        {"@HALF_ARTISTS@", size.artists() / 2},
        {"@QUARTER_ARTISTS@", size.artists() / 4},
        {"@ARTISTS@", size.artists()},
    };
    std::string sql(text);
    for (const auto& [token, value] : values) {
        const std::string figure = std::to_string(value);
        for (auto at = sql.find(token); at != std::string::npos; at = sql.find(token, at)) {
            sql.replace(at, std::strlen(token), figure);
            at += figure.size();
        }
    }
    return sql;
}

// After the plays: every 50th track has gone missing since it was played, marked as a rescan
// marks what it no longer finds (with the time and the library's feed told), in one transaction
// that leaves each library owing its derivation.
constexpr const char* kAfterPlays = R"SQL(
UPDATE track SET is_available = 0, unavailable_since = 1796083200000, updated_at = 1796083200000
  WHERE rowid % 50 = 1;
INSERT INTO library_event (event_id, library_id, entity_type, entity_id, action, payload_json,
                           changed_at)
  SELECT printf('70000000-0000-4000-8000-%012x', rowid), library_id, 'track', id, 'delete', '{}',
         1796083200000 FROM track WHERE rowid % 50 = 1;
UPDATE library SET derivations_owed = derivations_owed + 1;
)SQL";

inline const util::Uuid kLibraries[] = {id_of('f', 0), id_of('f', 1)};

// Each library's derivation as a finished scan runs it: beside the writers, in parts, settling
// what the library owed when it started. A library that owes nothing is left as it is.
inline void derive_as_a_scan_does(const storage::Database& db) {
    for (const auto& library : kLibraries) {
        const std::int64_t owed = catalog::owed_derivations(*db.acquire(), library);
        if (owed != 0) {
            catalog::rederive_beside_writers(db, library, owed);
        }
    }
}

// The play of number n (0..999,999 at the default size): its track and its time, as the comment
// above describes. At k times the plays a day holds k times the sessions, closer together (they
// overlap from k = 2: one account's plays stand for a household's).
inline Uuid played_track(long n) {
    const long albums = catalogue_size().albums();
    return id_of('c', ((n / 10) * 7919 + (n % 10) / 5 * 2) % albums + albums * (n % 10));
}
inline std::int64_t played_at(long n) {
    const long k = catalogue_size().play_scale();
    return 1'076'025'600'000 + (n / (120 * k)) * 86'400'000 + 21'600'000 +
           ((n / 10) % (12 * k)) * (5'100'000 / k) + ((n / 10) * 37 % 20) * 60'000 +
           (n % 10) * 240'000;
}

// The plays reported through the play writer, 400 to a transaction with time-ordered operation
// ids as a Subsonic scrobble brings them, so that the log, the sync journal and every summary
// are filled as a listener fills them.
inline void report_plays(const storage::Database& db) {
    const long plays = catalogue_size().plays;
    constexpr long kPerReport = 400;
    const auto start = std::chrono::steady_clock::now();
    for (long first = 0; first < plays; first += kPerReport) {
        if (first % 1'000'000 == 0 && first != 0) {
            std::cerr << first << " plays reported in "
                      << std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - start)
                             .count()
                      << " s\n";
        }
        // As a request writer does: the write lock, the log started over when it is long.
        storage::between_batches(db);
        const auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        for (long n = first; n < first + kPerReport; ++n) {
            services::scrobbling::record_play(*tx, kAccount, played_track(n), true, played_at(n),
                                              Uuid::v7(), std::nullopt, std::nullopt);
        }
        tx.commit();
    }
}

inline const storage::Database& catalogue() {
    static const storage::Database db = [] {
        const auto dir =
            std::filesystem::temp_directory_path() / sized_folder("tw-bench-catalog-v19");
        const auto file = dir / "tarnwick.db";
        storage::PoolOptions options;
        options.path = file;
        options.max_connections = 1;
        options.acquire_timeout = std::chrono::seconds(30);
        if (!std::filesystem::exists(dir / "complete")) {
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            storage::Database fresh(std::make_shared<storage::Pool>(options));
            fresh.migrate();
            std::cerr << "generating the benchmark catalogue in " << dir << "\n";
            const auto start = std::chrono::steady_clock::now();
            // The first scan's rows, then its derivation; the listening; a rescan that finds
            // every 50th file gone, then its derivation.
            const auto seconds_since = [](auto from) {
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - from)
                    .count();
            };
            // The first scan's rows go in one transaction: in SQLite's 2 MB page cache the
            // pages of its indexes spill to the log and are read back over and over (a million
            // tracks wrote 9 GB to a log of 1.5 GB in 40 minutes without finishing); this
            // connection holds up to 512 MB of them instead, for the generation only.
            fresh.acquire()->exec("PRAGMA cache_size = -524288");
            fresh.acquire()->exec(sized_sql(kGenerateTemplate));
            std::cerr << "the first scan's rows written in " << seconds_since(start) << " s\n";
            const auto deriving = std::chrono::steady_clock::now();
            derive_as_a_scan_does(fresh);
            std::cerr << "derived in " << seconds_since(deriving) << " s\n";
            fresh.acquire()->exec("PRAGMA wal_checkpoint(TRUNCATE)");
            report_plays(fresh);
            {
                const auto guard = storage::write_lock(fresh);
                auto tx = storage::begin_immediate(fresh);
                tx->exec(kAfterPlays);
                tx.commit();
            }
            const auto rederiving = std::chrono::steady_clock::now();
            derive_as_a_scan_does(fresh);
            std::cerr << "derived after the rescan in " << seconds_since(rederiving) << " s\n";
            fresh.acquire()->exec("PRAGMA wal_checkpoint(TRUNCATE)");
            std::cerr << "generated in "
                      << std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - start)
                             .count()
                      << " s\n";
            std::FILE* marker = std::fopen((dir / "complete").c_str(), "w");
            if (marker != nullptr) {
                std::fclose(marker);
            }
        }
        return storage::Database(std::make_shared<storage::Pool>(options));
    }();
    return db;
}

// A copy of the shared catalogue in its own temporary folder with `extra_sql` (its tokens sized,
// see `sized_sql`) run on it once,
// then `after` when given (the folder is marked complete after), so benchmarks that need more
// rows leave the shared file as the others expect it. Answers the copy's path; the caller opens
// it as it needs.
inline std::filesystem::path
catalogue_copy(const std::string& folder, const char* extra_sql, std::chrono::seconds timeout,
               const std::function<void(const storage::Database&)>& after = {}) {
    const auto dir = std::filesystem::temp_directory_path() / sized_folder(folder);
    const auto file = dir / "tarnwick.db";
    if (!std::filesystem::exists(dir / "complete")) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        {
            auto conn = catalogue().acquire();
            conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
            std::filesystem::copy_file(conn->path(), file);
        }
        std::cerr << "adding benchmark data in " << dir << "\n";
        storage::PoolOptions options;
        options.path = file;
        options.max_connections = 1;
        options.acquire_timeout = timeout;
        const storage::Database copy(std::make_shared<storage::Pool>(options));
        copy.acquire()->exec(sized_sql(extra_sql));
        if (after) {
            after(copy);
        }
        copy.acquire()->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        std::FILE* marker = std::fopen((dir / "complete").c_str(), "w");
        if (marker != nullptr) {
            std::fclose(marker);
        }
    }
    return file;
}

// How many clients the concurrent rows run: TW_BENCH_CONNECTIONS=N (N > 1), else one.
inline std::size_t connections() {
    const char* text = std::getenv("TW_BENCH_CONNECTIONS");
    const long n = text == nullptr ? 1 : std::strtol(text, nullptr, 10);
    return n > 1 ? static_cast<std::size_t>(n) : 1;
}

// A copy of the shared catalogue at `file` made by VACUUM INTO. Its pages are the server's size,
// or TW_BENCH_PAGE_SIZE's (512 to 65,536 bytes, a power of two) when set, to weigh one page size
// against another.
inline void vacuum_copy(const std::filesystem::path& file) {
    long pages = storage::page_size;
    if (const char* text = std::getenv("TW_BENCH_PAGE_SIZE"); text != nullptr && *text != 0) {
        pages = std::strtol(text, nullptr, 10);
        if (pages < 512 || pages > 65536 || (pages & (pages - 1)) != 0) {
            std::cerr << "TW_BENCH_PAGE_SIZE=" << text << ": a power of two from 512 to 65536\n";
            std::exit(2);
        }
    }
    auto conn = catalogue().acquire();
    conn->exec("PRAGMA page_size = " + std::to_string(pages));
    conn->exec("VACUUM INTO '" + file.string() + "'");
    conn->exec("PRAGMA page_size = " + std::to_string(storage::page_size));
}

// A copy of the shared catalogue at `file` (`vacuum_copy`), migrated to this build, behind one
// connection (so that the plans see every statement).
inline storage::Database migrated_copy(const std::filesystem::path& file) {
    vacuum_copy(file);
    storage::PoolOptions options;
    options.path = file;
    options.max_connections = 1;
    options.acquire_timeout = std::chrono::seconds(120);
    storage::Database out(std::make_shared<storage::Pool>(options));
    out.migrate();
    return out;
}

// The copy at `file` again, behind a pool of `connections()` connections, for the concurrent runs.
inline storage::Database pooled_copy(const std::filesystem::path& file) {
    storage::PoolOptions options;
    options.path = file;
    options.max_connections = connections();
    options.acquire_timeout = std::chrono::seconds(120);
    return storage::Database(std::make_shared<storage::Pool>(options));
}

// Each library of the catalogue as a finished scan leaves it: derived, owing nothing.
inline void derive_libraries(const storage::Database& db) {
    for (const char* library :
         {"f0000000-0000-4000-8000-000000000000", "f0000000-0000-4000-8000-000000000001"}) {
        const auto id = *util::Uuid::parse(library);
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        const auto owed = catalog::owed_derivations(*tx, id);
        catalog::consolidate_sort_names(*tx, id);
        catalog::rederive_library(*tx, id);
        catalog::settle_derivations(*tx, id, owed);
        tx.commit();
    }
}

// Runs `read` once per iteration and reports the p50 and p99 of the calls; `before`, when given,
// runs ahead of each call outside the timing.
inline void timed(benchmark::State& state, const std::function<std::size_t()>& read,
                  const std::function<void()>& before = {}) {
    catalogue();
    std::vector<double> ms;
    std::size_t items = 0;
    for (auto _ : state) {
        if (before) {
            state.PauseTiming();
            before();
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        items = read();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["items"] = static_cast<double>(items);
}

// Runs `call` on `threads` threads at once per iteration and reports the p50 and p99 of all the
// calls, the items the last one returned and the number of connections; `before`, when given,
// runs ahead of each iteration outside the timing.
inline void timed_at_once(benchmark::State& state, std::size_t threads,
                          const std::function<std::size_t()>& call,
                          const std::function<void()>& before = {}) {
    std::vector<double> ms;
    std::mutex guard;
    std::size_t items = 0;
    for (auto _ : state) {
        if (before) {
            state.PauseTiming();
            before();
            state.ResumeTiming();
        }
        std::vector<std::thread> running;
        running.reserve(threads);
        for (std::size_t i = 0; i < threads; ++i) {
            running.emplace_back([&] {
                const auto start = std::chrono::steady_clock::now();
                const std::size_t got = call();
                const double took = std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
                const std::lock_guard lock(guard);
                ms.push_back(took);
                items = got;
            });
        }
        for (auto& thread : running) {
            thread.join();
        }
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, std::size_t(q * ms.size()))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["items"] = static_cast<double>(items);
    state.counters["connections"] = static_cast<double>(threads);
}

namespace detail {
// Each statement a read ran (with its bound values) and the time it took, summed over its runs.
inline int capture(unsigned kind, void* context, void* statement, void* elapsed_ns) {
    auto* seen = static_cast<std::map<std::string, double>*>(context);
    if (kind != SQLITE_TRACE_PROFILE) {
        return 0;
    }
    if (char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement))) {
        (*seen)[sql] += static_cast<double>(*static_cast<sqlite3_int64*>(elapsed_ns)) / 1e6;
        sqlite3_free(sql);
    }
    return 0;
}
} // namespace detail

// Prints to standard error the query plan of every SELECT, WITH, DELETE and UPDATE the reads
// (or deletions) run, captured with its bound values (the pool holds one connection, so every
// statement is seen) and headed by the milliseconds its runs took, when TW_BENCH_PLANS=1.
// `db` is another one-connection catalogue than the shared one when given.
inline bool plans_asked() {
    const char* flag = std::getenv("TW_BENCH_PLANS");
    return flag != nullptr && *flag == '1';
}

inline void print_plans(const storage::Database& db, const std::function<void()>& reads) {
    if (!plans_asked()) {
        return;
    }
    std::map<std::string, double> statements;
    {
        auto conn = db.acquire();
        sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_PROFILE, detail::capture, &statements);
    }
    reads();
    auto conn = db.acquire();
    sqlite3_trace_v2(conn->handle(), 0, nullptr, nullptr);
    for (const auto& [sql, ms] : statements) {
        const auto starts = [&](std::string_view word) { return sql.rfind(word, 0) == 0; };
        if (!starts("SELECT") && !starts("WITH") && !starts("DELETE") && !starts("UPDATE")) {
            continue;
        }
        std::cerr << "\n== " << ms << " ms: " << sql.substr(0, 100) << " ... "
                  << sql.substr(sql.size() > 160 ? sql.size() - 160 : 0) << "\n";
        auto plan = conn->prepare("EXPLAIN QUERY PLAN " + sql);
        for (storage::Row row : plan.rows()) {
            std::cerr << "   " << row.integer(0) << " " << row.integer(1) << " " << row.text(3)
                      << "\n";
        }
    }
}

inline void print_plans(const std::function<void()>& reads) {
    // Asked first: listing the benchmarks, or running them without the plans, must not make the
    // catalogue.
    if (!plans_asked()) {
        return;
    }
    print_plans(catalogue(), reads);
}

} // namespace tarnwick::bench
