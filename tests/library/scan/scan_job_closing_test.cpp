// The end of a scan: tracks under folders the walk could not use, missing tracks, the
// music-video link pass, the derived values, completion, and what a failed scan leaves behind.

#include "catalog/derivations.hpp"
#include "library/lifecycle/track_metadata.hpp"
#include "library/scan/scan_job_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick::library::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scan_test::ScanJob;

class ScanJobClosing : public ScanJob {
protected:
    // A row as the start phase leaves it, for driving the closing phase on its own.
    util::Uuid running_row(const std::string& id, bool full_scan) {
        exec("INSERT INTO scan_job (id, library_id, trigger, status, created_at, started_at, "
             "full_scan) VALUES ('" +
             id + "', '" + library_.to_string() + "', 'manual', 'running', 1, 2, " +
             (full_scan ? "1" : "0") + ")");
        return *util::Uuid::parse(id);
    }

    void close(const util::Uuid& scan_id, std::vector<std::string> unreadable,
               bool nothing_missing) {
        ClosingInput input;
        input.scan_id = scan_id;
        input.library_id = library_;
        input.unreadable_folders = unreadable;
        input.nothing_missing = nothing_missing;
        input.clips.unreadable_folders = std::move(unreadable);
        input.clips.nothing_missing = nothing_missing;
        storage::rows::ScanJobRecord progress;
        progress.id = scan_id;
        progress.library_id = library_;
        progress.status = "running";
        close_scan(handle_, std::move(input), progress);
    }

    std::string last_scan() {
        return text("SELECT id FROM scan_job ORDER BY rowid DESC LIMIT 1").value_or("");
    }
};

TEST_F(ScanJobClosing, TracksUnderAFolderTheWalkCannotUseKeepTheirState) {
    tone("a/x.wav", 300);
    tone("a/c/y.wav", 500);
    tone("ab/z.wav", 700);
    EXPECT_EQ(scan(), "completed|3|3|3|0|0|0|0|0");
    fs::remove(root_ / "a/c/y.wav");
    EXPECT_EQ(scan(), "completed|2|2|0|0|0|2|1|0");

    // A folder in place of its ignore file makes "a" unusable, whoever runs the scan; what lies
    // under it is kept as it was, gone or not. "ab" is not under "a".
    fs::create_directories(root_ / "a/.tarnwickignore");
    fs::remove(root_ / "a/x.wav");
    fs::remove(root_ / "ab/z.wav");
    EXPECT_EQ(scan(), "completed|0|0|0|0|0|0|1|1");
    const auto scan_id = last_scan();
    EXPECT_EQ(rows("SELECT relative_path, is_available, last_seen_scan_id = '" + scan_id +
                   "' FROM track ORDER BY relative_path"),
              (std::vector<std::string>{"a/c/y.wav|0|1", "a/x.wav|1|1", "ab/z.wav|0|0"}));
    EXPECT_EQ(
        rows("SELECT relative_path, message FROM scan_error WHERE scan_id = '" + scan_id + "'"),
        (std::vector<std::string>{"a|its .tarnwickignore is not a regular file"}));
}

// Missing tracks are marked in several transactions when there are many: every one the scan did
// not see is marked with its one event, the one it saw (written since the walk, say) stays, and
// the change is derived once at the end.
TEST_F(ScanJobClosing, ManyMissingTracksAreEachMarkedOnceWithTheirEvent) {
    tone("seen.wav", 300);
    EXPECT_EQ(scan(), "completed|1|1|1|0|0|0|0|0");
    exec("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 700) "
         "INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, "
         "quick_hash, full_hash, title, duration_ms, is_available, created_at, updated_at) "
         "SELECT printf('c0000000-0000-4000-8000-%012d', k), library_id, 'gone/' || k || '.wav', "
         "file_size, file_modified_at, quick_hash, full_hash, 'gone ' || k, duration_ms, 1, 1, 1 "
         "FROM track, n WHERE relative_path = 'seen.wav'");
    const auto scan_id = running_row("9a000000-0000-4000-8000-000000000001", false);
    exec("UPDATE track SET last_seen_scan_id = '" + scan_id.to_string() +
         "' WHERE relative_path = 'seen.wav'");
    close(scan_id, {}, false);
    EXPECT_EQ(rows("SELECT is_available, COUNT(*) FROM track GROUP BY is_available"),
              (std::vector<std::string>{"0|700", "1|1"}));
    EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT entity_id) FROM library_event WHERE action = "
                   "'delete' AND entity_id IN (SELECT id FROM track WHERE is_available = 0)"),
              std::vector<std::string>{"700|700"});
    EXPECT_EQ(rows("SELECT unavailable FROM scan_job WHERE id = '" + scan_id.to_string() + "'"),
              std::vector<std::string>{"700"});
    EXPECT_EQ(rows("SELECT derivations_owed FROM library"), std::vector<std::string>{"0"});
}

// A scan's batches write with their statement journals in memory; the change counters of the
// tables they write still move, on the scan's connection and on whichever writer gets that
// connection next, so an answer remembered on those tables is not served after the scan.
TEST_F(ScanJobClosing, AScansWritesMoveTheChangeCounters) {
    const auto serial = [&](const char* table) {
        return count(std::string("SELECT serial FROM table_change WHERE name = '") + table + "'");
    };
    tone("one.wav", 300);
    const auto library_before = serial("library");
    exec("UPDATE library SET updated_at = updated_at + 1");
    ASSERT_GT(serial("library"), library_before) << "this pool counts";
    const auto tracks_before = serial("track");
    EXPECT_EQ(scan(), "completed|1|1|1|0|0|0|0|0");
    const auto tracks_after_scan = serial("track");
    EXPECT_GT(tracks_after_scan, tracks_before);
    // Every connection the scan used writes again, one row each, and each write is counted.
    for (int n = 0; n < 4; ++n) {
        const auto before = serial("track");
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        tx->exec("UPDATE track SET updated_at = updated_at + 1");
        tx.commit();
        EXPECT_GT(serial("track"), before) << "write " << n;
    }
}

TEST_F(ScanJobClosing, AWalkThatCannotPlaceAFailureMarksNothingMissing) {
    tone("a.wav", 300);
    tone("b.wav", 500);
    EXPECT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    const auto earlier = last_scan();
    fs::remove(root_ / "b.wav");
    const auto events = count("SELECT COUNT(*) FROM library_event");

    const auto id = running_row("cccccccc-0000-4000-8000-000000000001", false);
    test::LogCapture logs;
    close(id, {"<unknown>"}, true);
    EXPECT_EQ(logs.count("nothing is marked missing this scan"), 1u);
    EXPECT_EQ(row_of(id), "completed|0|0|0|0|0|0|0|0");
    // "<unknown>" names no track: nothing is stamped, nothing marked, no event.
    EXPECT_EQ(rows("SELECT relative_path, is_available, last_seen_scan_id = '" + earlier +
                   "' FROM track ORDER BY relative_path"),
              (std::vector<std::string>{"a.wav|1|1", "b.wav|1|1"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event"), events);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE last_scan_completed_at IS NOT NULL"), 1);
}

TEST_F(ScanJobClosing, OnlyAFullScanClearsTheFullScanRequest) {
    const struct {
        bool full_scan;
        std::int64_t requests_left;
    } cases[] = {{false, 1}, {true, 0}};
    int n = 0;
    for (const auto& c : cases) {
        exec("UPDATE library SET full_scan_requested_at = 7");
        exec("UPDATE server_property SET value = 'stale', updated_at = 0 WHERE key LIKE 'pid.%'");
        const auto id =
            running_row("dddddddd-0000-4000-8000-00000000000" + std::to_string(++n), c.full_scan);
        close(id, {}, false);
        EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE full_scan_requested_at IS NOT NULL"),
                  c.requests_left)
            << c.full_scan;
        // The identity rules are written by every completed scan.
        EXPECT_EQ(count("SELECT COUNT(*) FROM server_property WHERE key LIKE 'pid.%' AND value "
                        "<> 'stale' AND updated_at > 0"),
                  3)
            << c.full_scan;
    }
}

TEST_F(ScanJobClosing, MusicVideoLinksAreWrittenInBatchesWithOneEventEach) {
    // More links than one batch holds, so a lost or repeated batch tail shows.
    constexpr int tracks = 201;
    const fs::path video = dir_.path() / "clip.webm";
    ASSERT_TRUE(test::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x32:rate=1 "
                          "-frames:v 1 -c:v libvpx " +
                          test::quote(video)));
    auto stem = [](int i) { return std::to_string(1000 + i).substr(1); };
    tone("000.wav");
    for (int i = 1; i < tracks; ++i) {
        fs::copy_file(root_ / "000.wav", root_ / (stem(i) + ".wav"));
    }
    EXPECT_EQ(scan(), "completed|201|201|201|0|0|0|0|0");
    for (int i = 0; i < tracks; ++i) {
        fs::copy_file(video, root_ / (stem(i) + ".webm"));
    }

    auto events_since = [&](std::int64_t cursor) {
        return count("SELECT COUNT(*) FROM library_event e JOIN track t ON t.id = e.entity_id "
                     "WHERE e.cursor > " +
                     std::to_string(cursor) +
                     " AND e.entity_type = 'track' AND e.action = 'upsert' AND e.payload_json = "
                     "json_object('full_hash', t.full_hash)");
    };
    auto cursor = count("SELECT MAX(cursor) FROM library_event");
    {
        test::LogCapture logs;
        EXPECT_EQ(scan(), "completed|201|201|0|0|0|201|0|0");
        ASSERT_EQ(logs.count("music video links changed"), 1u);
        EXPECT_EQ(logs.count("count=201"), 1u);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_clip c JOIN track t ON t.id = c.track_id WHERE "
                    "c.library_id = t.library_id AND c.origin = 'sibling' AND c.relative_path = "
                    "substr(t.relative_path, 1, 3) || '.webm'"),
              tracks);
    EXPECT_EQ(events_since(cursor), tracks);

    // Nothing changed: no write, no event. Then every video removed: every link goes.
    cursor = count("SELECT MAX(cursor) FROM library_event");
    EXPECT_EQ(scan(), "completed|201|201|0|0|0|201|0|0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE cursor > " + std::to_string(cursor)),
              0);
    for (int i = 0; i < tracks; ++i) {
        fs::remove(root_ / (stem(i) + ".webm"));
    }
    EXPECT_EQ(scan(), "completed|201|201|0|0|0|201|0|0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM track_clip"), 0);
    EXPECT_EQ(events_since(cursor), tracks);
}

TEST_F(ScanJobClosing, ALinkChangeForAVanishedTrackWritesNothing) {
    tone("a.wav");
    EXPECT_EQ(scan(), "completed|1|1|1|0|0|0|0|0");
    const auto track = *util::Uuid::parse(track_id_at("a.wav"));
    const auto gone = *util::Uuid::parse("eeeeeeee-0000-4000-8000-000000000001");
    const ClipLink link{"a.webm", "webm", ClipOrigin::Sibling, 10, 20};
    const std::vector<ClipChange> changes{{gone, link}, {track, link}};
    const auto cursor = count("SELECT MAX(cursor) FROM library_event");
    write_step(db_, [&](storage::Connection& tx) { apply_link_changes(tx, changes); });
    EXPECT_EQ(rows("SELECT track_id, library_id, relative_path, format, origin, byte_size, "
                   "modified_at FROM track_clip"),
              (std::vector<std::string>{track.to_string() + "|" + library_.to_string() +
                                        "|a.webm|webm|sibling|10|20"}));
    EXPECT_EQ(rows("SELECT entity_id FROM library_event WHERE cursor > " + std::to_string(cursor)),
              (std::vector<std::string>{track.to_string()}));
}

TEST_F(ScanJobClosing, AFailedScanPublishesOneFailureRecordAndKeepsItsRequest) {
    tone("a.wav", 300);
    tone("b.wav", 500);
    const struct {
        const char* name;
        const char* refused_statuses;
        const char* row_status;
        std::size_t unrecorded;
    } cases[] = {
        {"completion refused", "('completed')", "failed", 0},
        {"failure refused too", "('completed', 'failed')", "running", 1},
    };
    for (const auto& c : cases) {
        exec("DROP TRIGGER IF EXISTS refuse");
        exec(std::string("CREATE TRIGGER refuse BEFORE UPDATE OF status ON scan_job WHEN "
                         "NEW.status IN ") +
             c.refused_statuses + " BEGIN SELECT RAISE(ABORT, 'status refused'); END");
        exec("UPDATE library SET full_scan_requested_at = 7");

        auto held = handle_.try_library_lock(library_);
        ASSERT_TRUE(held);
        const auto id = queue_scan(handle_, library(), "manual", std::nullopt);
        auto receiver = handle_.subscribe_progress(id);
        ASSERT_TRUE(receiver);
        test::LogCapture logs;
        held.reset();
        std::vector<storage::rows::ScanJobRecord> records;
        while (auto record = receiver->recv_for(120s)) {
            records.push_back(*record);
        }
        wait_idle(handle_);

        ASSERT_FALSE(records.empty()) << c.name;
        const auto& failed = records.back();
        EXPECT_EQ(failed.status, "failed") << c.name;
        ASSERT_TRUE(failed.message) << c.name;
        EXPECT_NE(failed.message->find("status refused"), std::string::npos) << *failed.message;
        EXPECT_EQ(std::vector<std::int64_t>({failed.total_files, failed.processed_files,
                                             failed.added, failed.updated, failed.moved,
                                             failed.skipped, failed.unavailable, failed.errors}),
                  std::vector<std::int64_t>({0, 0, 0, 0, 0, 0, 0, 1}))
            << c.name;
        EXPECT_EQ(logs.count("library scan failed"), 1u) << c.name;
        EXPECT_EQ(logs.count("could not record a scan's failure"), c.unrecorded) << c.name;
        EXPECT_EQ(text("SELECT status FROM scan_job WHERE id = '" + id.to_string() + "'"),
                  c.row_status)
            << c.name;
        if (c.unrecorded == 0) {
            EXPECT_EQ(text("SELECT message FROM scan_job WHERE id = '" + id.to_string() + "'"),
                      *failed.message);
        }
        // The full scan did not complete: its request stays, the library is not stamped.
        EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE full_scan_requested_at = 7 AND "
                        "last_scan_completed_at IS NULL"),
                  1)
            << c.name;
    }
}

// The library's derived values, as one text per row: album and artist columns, album
// participants, role statistics and the artist search index.
std::vector<std::string> derived_rows(storage::Connection& connection, const std::string& library) {
    std::vector<std::string> out;
    auto stmt = connection.prepare(
        "SELECT 'album ' || id || ' ' || COALESCE(sort_name, '-') || ' ' || "
        "COALESCE(musicbrainz_id, '-') FROM album WHERE library_id = ?1 UNION ALL SELECT 'artist ' "
        "|| id || ' ' || name || ' ' || COALESCE(sort_name, '-') || ' ' || "
        "COALESCE(musicbrainz_id, "
        "'-') FROM artist WHERE library_id = ?1 UNION ALL SELECT 'participant ' || album_id || ' ' "
        "|| artist_id || ' ' || role || ' ' || sub_role || ' ' || position FROM album_participant "
        "WHERE library_id = ?1 UNION ALL SELECT 'role ' || artist_id || ' ' || role || ' ' || "
        "album_count || ' ' || song_count FROM artist_role_stats WHERE library_id = ?1 UNION ALL "
        "SELECT 'search ' || artist_id || ' ' || name || ' ' || sort_name FROM artist_fts WHERE "
        "library_id = ?1 UNION ALL SELECT 'year ' || year || ' ' || tracks FROM "
        "library_year_tracks WHERE library_id = ?1 UNION ALL SELECT 'genre ' || genre_id || ' ' "
        "|| tracks FROM genre_tracks WHERE library_id = ?1 ORDER BY 1");
    stmt.bind(1, library);
    while (stmt.step()) {
        out.emplace_back(stmt.row().text(0));
    }
    return out;
}

// Every change to what the derived values are made of, whichever writer makes it, is derived
// by the library's next scan, also when that scan finds nothing to change on disk, and also
// when a scan failed between its changes and their derivation. A scan that changes nothing
// after all that derives nothing.
TEST_F(ScanJobClosing, EveryChangeIsDerivedByTheNextScanAndNothingElseIs) {
    const auto song = [&](const std::string& relative, const std::string& tags) {
        const auto path = root_ / relative;
        ASSERT_TRUE(
            test::run_kept("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 "
                           "-t 0.2 -c:a libmp3lame {out} && mid3v2 " +
                               tags + " {out}",
                           path));
    };
    const std::string library = library_.to_string();
    const auto owed = [&] { return count("SELECT derivations_owed FROM library"); };
    // What the library holds against what deriving it once more would write.
    const auto expect_derived = [&](const std::string& when) {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        const auto held = derived_rows(*tx, library);
        catalog::consolidate_sort_names(*tx, library_);
        catalog::rederive_library(*tx, library_);
        EXPECT_EQ(held, derived_rows(*tx, library)) << when;
        EXPECT_FALSE(held.empty()) << when;
    };
    const auto correct = [&](const std::string& relative, std::string_view json) {
        lifecycle::set_correction(db_, handle_,
                                  *util::Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                  *util::Uuid::parse(track_id_at(relative)),
                                  json::TrackMetadataPatch::from_body(json), std::nullopt);
    };
    const auto refuse = [&](const std::string& statement) {
        exec("CREATE TRIGGER refuse BEFORE INSERT ON album_participant BEGIN " + statement +
             "; END");
    };

    song("a.mp3", "-a X -A Al --TSOA 'Al one' --TSOP 'X sort' -y 1999 -g Rock");
    song("b.mp3", "-a Y -A Al --TSOA 'Al one' -y 2001 -g Rock");
    EXPECT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    expect_derived("first scan");
    EXPECT_EQ(owed(), 0);

    const struct {
        const char* name;
        std::function<void()> change;
        const char* refused; // the derivation's inserts fail (a crash) in the first scan after
        const char* row;     // the row of the last scan after the change
    } cases[] = {
        {"a file retagged", [&] { song("b.mp3", "-a Z -A Al --TSOA 'Al two'"); }, nullptr,
         "completed|2|2|0|1|0|1|0|0"},
        {"a file retagged, its derivation failing", [&] { song("a.mp3", "-a W -A Al"); },
         "SELECT RAISE(ABORT, 'refused')", "completed|2|2|0|0|0|2|0|0"},
        {"a change counted while the scan derived", [&] { song("a.mp3", "-a V -A Al"); },
         "UPDATE library SET derivations_owed = derivations_owed + 1", "completed|2|2|0|0|0|2|0|0"},
        {"a correction", [&] { correct("a.mp3", R"({"artists":["Q","R"]})"); }, nullptr,
         "completed|2|2|0|0|0|2|0|0"},
        {"a file gone", [&] { fs::rename(root_ / "b.mp3", root_.parent_path() / "b.away"); },
         nullptr, "completed|1|1|0|0|0|1|1|0"},
        {"the same file found again",
         [&] { fs::rename(root_.parent_path() / "b.away", root_ / "b.mp3"); }, nullptr,
         "completed|2|2|0|1|0|1|0|0"},
        {"a file gone for good", [&] { fs::remove(root_ / "b.mp3"); }, nullptr,
         "completed|1|1|0|0|0|1|1|0"},
    };
    for (const auto& c : cases) {
        c.change();
        if (c.refused) {
            refuse(c.refused);
            scan();
            exec("DROP TRIGGER refuse");
            EXPECT_NE(owed(), 0) << c.name;
        }
        EXPECT_EQ(scan(), c.row) << c.name;
        expect_derived(c.name);
        EXPECT_EQ(owed(), 0) << c.name;
    }

    // No writer of the server sets a derived value by itself; one set by hand shows whether a
    // scan that changed nothing derived the library.
    exec("UPDATE album SET sort_name = 'by hand'");
    EXPECT_EQ(scan(), "completed|1|1|0|0|0|1|0|0");
    EXPECT_EQ(text("SELECT sort_name FROM album"), "by hand");
    EXPECT_EQ(owed(), 0);
}

} // namespace
} // namespace tarnwick::library::scan
