// Scans through the scanner handle against a migrated database and real WAV files made by
// ffmpeg: the job's phases from walk to completion, queueing, locks, progress and the scheduler.

#include "core/hashing.hpp"
#include "core/id3_builder.hpp"
#include "library/scan/scan_job_support.hpp"
#include "util/service_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::library::scan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scan_test::ScanJob;

constexpr std::string_view owner = "00000000-0000-4000-8000-000000000001";

TEST_F(ScanJob, AddsSkipsMovesAndMarksMissingAcrossRescans) {
    tone("a/one.wav", 300);
    tone("a/two.wav", 500);
    tone("b/three.wav", 700);

    EXPECT_EQ(scan(), "completed|3|3|3|0|0|0|0|0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE is_available = 1"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE sidecar_signature = 'lrc:-|txt:-'"), 3);
    EXPECT_EQ(rows("SELECT key, value FROM server_property WHERE key LIKE 'pid.%' ORDER BY key"),
              (std::vector<std::string>{
                  "pid.album|" + std::string(catalog::testing::default_album_rule),
                  "pid.artist|" + std::string(catalog::testing::default_artist_rule),
                  "pid.track|" + std::string(catalog::testing::default_track_rule)}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE last_scan_completed_at IS NOT NULL"), 1);

    // Nothing changed: every file passed over.
    EXPECT_EQ(scan(), "completed|3|3|0|0|0|3|0|0");

    // A rename keeps the track.
    const auto id = track_id_at("a/two.wav");
    fs::rename(root_ / "a/two.wav", root_ / "b/renamed.wav");
    EXPECT_EQ(scan(), "completed|3|3|0|0|1|2|0|0");
    EXPECT_EQ(track_id_at("b/renamed.wav"), id);

    // A deleted file: unavailable with one delete event.
    const auto gone = track_id_at("a/one.wav");
    fs::remove(root_ / "a/one.wav");
    EXPECT_EQ(scan(), "completed|2|2|0|0|0|2|1|0");
    EXPECT_EQ(count("SELECT is_available FROM track WHERE id = '" + gone + "'"), 0);
    EXPECT_EQ(
        rows("SELECT entity_type, action, payload_json FROM library_event WHERE entity_id = '" +
             gone + "' AND action = 'delete'"),
        (std::vector<std::string>{"track|delete|{}"}));

    // A touched file is extracted again; equal hashes make it skipped, a new tone updated.
    tone("b/three.wav", 900);
    EXPECT_EQ(scan(), "completed|2|2|0|1|0|1|0|0");
}

TEST_F(ScanJob, CopiesFoundTogetherAreTracksOfTheirOwnAndAMovedOneStillKeepsItsTrack) {
    // A first scan finds a file and its copy: two tracks, neither taken for the other's move.
    tone("a/one.wav", 300);
    fs::create_directories(root_ / "b");
    fs::copy_file(root_ / "a/one.wav", root_ / "b/copy.wav");
    EXPECT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    const auto original = track_id_at("a/one.wav");
    const auto copy = track_id_at("b/copy.wav");
    EXPECT_NE(original, copy);

    // The original moves while its copy stays where it was: the moved file keeps the original's
    // track, the copy its own.
    fs::create_directories(root_ / "c");
    fs::rename(root_ / "a/one.wav", root_ / "c/moved.wav");
    EXPECT_EQ(scan(), "completed|2|2|0|0|1|1|0|0");
    EXPECT_EQ(track_id_at("c/moved.wav"), original);
    EXPECT_EQ(track_id_at("b/copy.wav"), copy);
    EXPECT_EQ(count("SELECT COUNT(*) FROM track WHERE is_available = 1"), 2);
}

TEST_F(ScanJob, AnUnchangedFileIsSkippedWithoutAWriteYetStillCountsAsSeen) {
    tone("keep.wav", 300);
    tone("gone.wav", 500);
    EXPECT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    const std::string stamps = "SELECT relative_path, updated_at, last_seen_scan_id FROM track "
                               "ORDER BY relative_path";
    const auto before = rows(stamps);
    EXPECT_EQ(scan(), "completed|2|2|0|0|0|2|0|0");
    EXPECT_EQ(rows(stamps), before);
    // Skipped twice and never stamped since, the unchanged file's track stays; the other goes.
    fs::remove(root_ / "gone.wav");
    EXPECT_EQ(scan(), "completed|1|1|0|0|0|1|1|0");
    EXPECT_EQ(rows("SELECT relative_path, is_available FROM track ORDER BY relative_path"),
              (std::vector<std::string>{"gone.wav|0", "keep.wav|1"}));
    EXPECT_EQ(rows(stamps).back(), before.back());
}

// A sidecar that comes, changes case or goes beside a file nothing else changed in is noticed
// by the next scan, whatever else lies in the folder.
TEST_F(ScanJob, ALyricsSidecarBesideAnUnchangedFileIsNoticed) {
    tone("a/song.wav", 300);
    tone("b/other.wav", 500);
    EXPECT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    const auto signature = [&] {
        return text("SELECT sidecar_signature FROM track WHERE relative_path = 'a/song.wav'")
            .value_or("<null>");
    };
    const auto written = [&](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        return std::to_string(info.st_size) + ":" +
               std::to_string(std::int64_t{info.st_mtim.tv_sec} * 1000 +
                              info.st_mtim.tv_nsec / 1'000'000);
    };
    EXPECT_EQ(signature(), "lrc:-|txt:-");
    const struct {
        const char* name;
        std::function<void()> change;
        std::function<std::string()> wanted;
    } cases[] = {
        {"a sidecar comes", [&] { test::write_file(root_ / "a/song.lrc", "[00:00.10]one"); },
         [&] { return "lrc:" + written(root_ / "a/song.lrc") + "|txt:-"; }},
        {"another file's sidecar beside it", [&] { test::write_file(root_ / "a/other.txt", "x"); },
         [&] { return "lrc:" + written(root_ / "a/song.lrc") + "|txt:-"; }},
        {"the sidecar goes", [&] { fs::remove(root_ / "a/song.lrc"); },
         [] { return std::string("lrc:-|txt:-"); }},
        {"a text sidecar comes", [&] { test::write_file(root_ / "a/song.txt", "two"); },
         [&] { return "lrc:-|txt:" + written(root_ / "a/song.txt"); }},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(scan().substr(0, 12), "completed|2|") << c.name;
        EXPECT_EQ(signature(), c.wanted()) << c.name;
    }
}

// A scan writes all of its batches on one connection with a larger page cache: every connection
// of the pool afterwards has the cache it had before the scan, and none is left in a transaction.
TEST_F(ScanJob, TheConnectionItsBatchesWroteOnGoesBackWithThePoolsPageCache) {
    for (int i = 0; i < 30; ++i) {
        tone("a/" + std::to_string(i) + ".wav", 300 + 10 * i);
    }
    const auto cache_size = [](storage::Connection& connection) {
        return connection.prepare("PRAGMA cache_size").scalar_int().value_or(0);
    };
    const auto lent = cache_size(*db_.acquire());
    EXPECT_EQ(scan(), "completed|30|30|30|0|0|0|0|0");
    std::vector<storage::PooledConnection> all;
    while (db_.pool().idle_count() > 0) {
        all.push_back(db_.pool().acquire_for_writer());
    }
    ASSERT_FALSE(all.empty());
    for (auto& connection : all) {
        EXPECT_EQ(cache_size(*connection), lent);
        EXPECT_FALSE(connection->in_transaction());
    }
}

// The pages of a file in the page cache, by mincore on a map of it.
std::size_t cached_pages(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    const auto size = static_cast<std::size_t>(info.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    EXPECT_NE(map, MAP_FAILED);
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    EXPECT_EQ(::mincore(map, size, resident.data()), 0);
    ::munmap(map, size);
    return static_cast<std::size_t>(
        std::count_if(resident.begin(), resident.end(), [](unsigned char bit) { return bit & 1; }));
}

// Written to the disk and read whole, so that all of its pages are in the cache, clean.
void read_into_cache(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::fsync(fd), 0);
    std::array<char, 65536> buffer{};
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    ASSERT_GT(cached_pages(path), 0U) << path;
}

// A first scan reads every file of a library once: a library larger than the memory would push
// everything else out of the page cache, the catalogue's own pages too. A file it read leaves the
// cache; one a rescan passed over unchanged is not even opened, and stays.
TEST_F(ScanJob, TheFilesItReadLeaveThePageCacheAndThoseItPassedOverStay) {
    tone("a/one.wav", 300);
    tone("a/two.wav", 500);
    for (const auto* name : {"a/one.wav", "a/two.wav"}) {
        read_into_cache(root_ / name);
    }
    EXPECT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    EXPECT_EQ(cached_pages(root_ / "a/one.wav"), 0U);
    EXPECT_EQ(cached_pages(root_ / "a/two.wav"), 0U);

    read_into_cache(root_ / "a/one.wav");
    tone("a/two.wav", 700);
    read_into_cache(root_ / "a/two.wav");
    EXPECT_EQ(scan(), "completed|2|2|0|1|0|1|0|0");
    EXPECT_GT(cached_pages(root_ / "a/one.wav"), 0U);
    EXPECT_EQ(cached_pages(root_ / "a/two.wav"), 0U);
}

// A batch takes as many chunks as wrote about a log's restart length of pages the last time.
TEST(ScanBatches, TheNextBatchTakesTheChunksThatWriteAboutARestartLengthOfPages) {
    struct Case {
        std::int64_t chunks;
        std::int64_t written;
        std::int64_t next;
    };
    for (const auto& [chunks, written, next] : std::vector<Case>{
             {160, 50'000, 51},          // a large library's: a third of the chunks
             {51, 16'000, 51},           // as many pages as wanted: as many chunks
             {160, 8'000, batch_chunks}, // fewer pages than wanted: never more than the most
             {10, 2'000, 80},            // a short batch (its time, a waiter) grows the next
             {4, 400'000, 4},            // never fewer than four
             {160, 0, batch_chunks},     // nothing written (nothing the batch had changed)
         }) {
        EXPECT_EQ(next_batch_chunks(chunks, written, storage::PoolOptions{}.log_restart_pages),
                  next)
            << chunks << " " << written;
    }
}

// The number the probable-copies grouping keys on moves with every scan that adds tracks or
// credits to the library (once a batch, not once a file), and stays when a scan changes nothing.
TEST_F(ScanJob, ItsNewTracksMoveTheProbableCopiesNumberOfTheLibraryAndAnUnchangedScanDoesNot) {
    const std::string number =
        "SELECT COALESCE((SELECT version FROM duplicate_inputs WHERE library_id = '" +
        library_.to_string() + "'), 0)";
    const auto before = count(number);
    tone("a/one.wav", 300);
    tone("a/two.wav", 500);
    EXPECT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    const auto first = count(number);
    EXPECT_GT(first, before);
    EXPECT_EQ(scan(), "completed|2|2|0|0|0|2|0|0");
    EXPECT_EQ(count(number), first);
    tone("b/three.wav", 700);
    EXPECT_EQ(scan(), "completed|3|3|1|0|0|2|0|0");
    EXPECT_GT(count(number), first);
    EXPECT_EQ(count("SELECT COUNT(*) FROM attention_batch_track"), 0);
}

TEST_F(ScanJob, AFileTheExtractionRefusesIsRecordedAndItsTrackGoesMissing) {
    tone("keep.wav", 300);
    tone("bad.mp3", 500);
    EXPECT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    const auto bad = track_id_at("bad.mp3");
    // A tag whose chapter frame holds four more: the extraction refuses such files.
    std::string chapters;
    for (int i = 0; i < 4; ++i) {
        chapters += test::id3::chap(4, "");
    }
    test::write_file(root_ / "bad.mp3",
                     test::id3::tag(4, test::id3::chap(4, chapters)) + std::string(5000, 'a'));
    test::LogCapture logs;
    EXPECT_EQ(scan(), "completed|2|2|0|0|0|1|1|1");
    EXPECT_EQ(count("SELECT is_available FROM track WHERE id = '" + bad + "'"), 0);
    EXPECT_EQ(rows("SELECT relative_path, message FROM scan_error"),
              (std::vector<std::string>{
                  "bad.mp3|the ID3v2 tag nests chapter frames, refusing to read it"}));
    EXPECT_EQ(logs.count("a file in the library could not be read"), 1u);
}

// The covers a scan finds new are written beside the batch writer: each track's row names a
// cover that is there whole, and one that cannot be stored leaves the track what the extraction
// leaves it then: the cover file beside it, or none.
TEST_F(ScanJob, EveryRecordedCoverIsStoredAndOneThatCannotBeFallsBackAsTheExtractionDoes) {
    const auto image = [&](const std::string& name, const std::string& colour) {
        const fs::path path = dir_.path() / name;
        EXPECT_TRUE(test::run("ffmpeg -v error -y -f lavfi -i color=c=" + colour +
                              ":s=8x8 -frames:v 1 " + test::quote(path)));
        return test::read_file(path);
    };
    // An MP3 tone whose only tag is ours, holding `picture` as its front cover.
    const auto song = [&](const std::string& relative, int frequency, const std::string& picture) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        const fs::path audio = dir_.path() / "audio.mp3";
        ASSERT_TRUE(test::run_kept(
            "ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                ":sample_rate=8000 -t 0.2 -write_id3v2 0 {out}",
            audio));
        const std::string apic = std::string(1, '\0') + "image/png" + std::string(1, '\0') +
                                 std::string(1, '\3') + std::string(1, '\0') + picture;
        test::write_file(path, test::id3::tag(3, test::id3::frame(3, "APIC", apic)) +
                                   test::read_file(audio));
    };
    const std::string red = image("red.png", "red");
    const std::string blue = image("blue.png", "blue");
    const std::string green = image("green.png", "green");
    const fs::path artwork = dir_.path() / "artwork";
    // A folder where the embedded cover's file should go: its write fails.
    fs::create_directories(artwork / (core::extract::hash_bytes(blue) + ".png"));
    for (int i = 0; i < 3; ++i) {
        song("stored/" + std::to_string(i) + ".mp3", 300 + i * 10, red);
    }
    song("beside/song.mp3", 400, blue);
    test::write_file(root_ / "beside/cover.png", green);
    song("none/song.mp3", 500, blue);
    test::LogCapture logs;
    EXPECT_EQ(scan(), "completed|5|5|5|0|0|0|0|0");
    EXPECT_EQ(rows("SELECT t.relative_path, t.artwork_hash, a.source FROM track t LEFT JOIN "
                   "artwork a ON a.hash = t.artwork_hash ORDER BY t.relative_path"),
              (std::vector<std::string>{
                  "beside/song.mp3|" + core::extract::hash_bytes(green) + "|folder",
                  "none/song.mp3|-|-",
                  "stored/0.mp3|" + core::extract::hash_bytes(red) + "|embedded",
                  "stored/1.mp3|" + core::extract::hash_bytes(red) + "|embedded",
                  "stored/2.mp3|" + core::extract::hash_bytes(red) + "|embedded",
              }));
    for (const auto& line : rows("SELECT hash || '.' || format || '|' || byte_size FROM artwork")) {
        const auto bar = line.find('|');
        EXPECT_EQ(std::to_string(test::read_file(artwork / line.substr(0, bar)).size()),
                  line.substr(bar + 1))
            << line;
    }
    EXPECT_EQ(test::read_file(artwork / (core::extract::hash_bytes(red) + ".png")), red);
    // Both files waited for the one write of their cover.
    EXPECT_EQ(logs.count("failed to write artwork"), 1u);
}

// Another writer that queues for the write lock while a scan's batch holds it waits for the
// chunk being written and the commit, never for the rest of the batch: the files after the 100th
// are read only once that writer is queued, and when it gets the lock at most one more chunk has
// been written. (A batch that looked only at its size and its time went on writing every file
// read meanwhile, up to a thousand, before the writer got in.)
TEST_F(ScanJob, AWriterThatQueuesDuringABatchGetsTheLockAfterTheChunkBeingWritten) {
    tone("f000.wav", 300);
    constexpr int files = 400;
    for (int i = 1; i < files; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.wav", i);
        fs::copy_file(root_ / "f000.wav", root_ / name);
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false; // a file after the 100th is being read
    bool queued = false;  // the other writer is queued for the lock
    handle_.set_file_examiner([&](const fs::path& path, const fs::path& artwork,
                                  const std::optional<extract::KnownTrack>& known, bool full) {
        if (std::stoi(path.stem().string().substr(1)) >= 100) {
            std::unique_lock lock(mutex);
            reached = true;
            changed.notify_all();
            changed.wait(lock, [&] { return queued; });
        }
        return extract::examine_file(path, artwork, known, full);
    });
    const auto id = queue_scan(handle_, library(), "manual", std::nullopt);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return reached; }));
    }
    // Behind the scan's batch, which holds the lock from its first chunk (or at once, had the
    // batch already ended).
    std::atomic<std::int64_t> written_before{-1};
    std::thread other([&] {
        auto guard = storage::write_lock(db_);
        written_before = count("SELECT COUNT(*) FROM track");
    });
    while (written_before < 0 && storage::write_lock_queue(db_) < 2) {
        std::this_thread::sleep_for(1ms);
    }
    {
        std::lock_guard lock(mutex);
        queued = true;
    }
    changed.notify_all();
    other.join();
    EXPECT_GE(written_before, 0);
    EXPECT_LE(written_before, 100 + chunk_size);
    wait_idle(handle_);
    EXPECT_EQ(row_of(id), "completed|400|400|400|0|0|0|0|0");
    // Each new track's search row sits under the rowid its insert gave, across the batches.
    EXPECT_EQ(count("SELECT COUNT(*) FROM track t JOIN track_fts f ON f.rowid = t.rowid AND "
                    "f.track_id = t.id"),
              files);
}

// A scan's library events are held over its chunks and written before each batch commits: a
// sync client still reads one "upsert" a new track, in the order the tracks were written, across
// chunks and across scans.
TEST_F(ScanJob, ItsLibraryEventsFollowTheOrderItsTracksWereWrittenAcrossChunks) {
    tone("a/f00.wav", 300);
    const auto copies = [&](const std::string& folder, int from, int to) {
        for (int i = from; i < to; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "f%02d.wav", i);
            fs::create_directories(root_ / folder);
            if (!fs::exists(root_ / folder / name)) {
                fs::copy_file(root_ / "a/f00.wav", root_ / folder / name);
            }
        }
    };
    copies("a", 1, 40);
    copies("b", 0, 20);
    const std::string by_cursor =
        "SELECT t.relative_path || '|' || e.action || '|' || (e.payload_json = "
        "json_object('full_hash', t.full_hash)) FROM library_event e JOIN track t ON t.id = "
        "e.entity_id WHERE e.entity_type = 'track' ORDER BY e.cursor";
    const std::string by_row = "SELECT relative_path || '|upsert|1' FROM track ORDER BY rowid";
    EXPECT_EQ(scan(), "completed|60|60|60|0|0|0|0|0");
    EXPECT_EQ(rows(by_cursor).size(), 60u);
    EXPECT_EQ(rows(by_cursor), rows(by_row));
    EXPECT_EQ(count("SELECT COUNT(*) FROM library_event WHERE entity_type <> 'track'"), 0);
    // One scan's event ids ascend with its cursors, so that their index takes them at its end.
    const auto ids = rows("SELECT event_id FROM library_event ORDER BY cursor");
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(count("SELECT COUNT(DISTINCT event_id) FROM library_event"), 60);

    copies("c", 0, 30);
    EXPECT_EQ(scan(), "completed|90|90|30|0|0|60|0|0");
    EXPECT_EQ(rows(by_cursor).size(), 90u);
    EXPECT_EQ(rows(by_cursor), rows(by_row));
}

TEST_F(ScanJob, ProgressIsPublishedEvery25FilesAndTheChannelEndsAfterCompletion) {
    tone("00.wav");
    for (int i = 1; i < 26; ++i) {
        fs::copy_file(root_ / "00.wav", root_ / (std::to_string(i + 10) + ".wav"));
    }
    auto held = handle_.try_library_lock(library_); // the scan waits behind it
    ASSERT_TRUE(held);
    const auto id = queue_scan(handle_, library(), "manual", std::nullopt);
    EXPECT_EQ(handle_.in_flight(library_), 1u);
    EXPECT_FALSE(handle_.try_library_lock(library_)); // a scan is queued
    auto receiver = handle_.subscribe_progress(id);
    ASSERT_TRUE(receiver);
    held.reset();
    std::vector<std::string> seen;
    while (auto record = receiver->recv_for(120s)) {
        seen.push_back(record->status + ":" + std::to_string(record->processed_files));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"running:25", "running:26", "completed:26"}));
    EXPECT_TRUE(handle_.wait_idle_until(std::chrono::steady_clock::now() + 60s));
    EXPECT_FALSE(handle_.subscribe_progress(id)); // ended: read the row instead
    EXPECT_EQ(handle_.in_flight(library_), 0u);
    EXPECT_TRUE(handle_.try_library_lock(library_));
}

TEST_F(ScanJob, AMissingRootFailsTheScanBeforeItRuns) {
    fs::remove_all(root_);
    auto held = handle_.try_library_lock(library_);
    const auto id = queue_scan(handle_, library(), "manual", std::nullopt);
    auto receiver = handle_.subscribe_progress(id);
    held.reset();
    test::LogCapture logs;
    auto record = receiver->recv_for(60s);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, "failed");
    EXPECT_EQ(record->errors, 1);
    EXPECT_EQ(record->processed_files, 0);
    EXPECT_EQ(receiver->recv_for(60s), std::nullopt);
    EXPECT_TRUE(handle_.wait_idle_until(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(row_of(id), "failed|0|0|0|0|0|0|0|0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job WHERE started_at IS NULL AND completed_at IS "
                    "NOT NULL AND message IS NOT NULL"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE last_scan_started_at IS NOT NULL"), 0);
}

TEST_F(ScanJob, ALibraryDeletedBeforeItsScanRanIsLeftAlone) {
    const util::Uuid other = *util::Uuid::parse("22222222-2222-4222-8222-222222222222");
    exec("INSERT INTO scan_job (id, library_id, trigger, status, created_at) VALUES "
         "('33333333-3333-4333-8333-333333333333', '" +
         library_.to_string() + "', 'manual', 'queued', 0)");
    handle_.start_scan(*util::Uuid::parse("33333333-3333-4333-8333-333333333333"),
                       storage::rows::LibraryRoot{other, "gone", root_});
    EXPECT_TRUE(handle_.wait_idle_until(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job WHERE status = 'queued'"), 1);
}

TEST_F(ScanJob, ManualRequestsNeedAnOwnerOrManager) {
    exec("INSERT INTO account (id, username, password_hash, role, created_at, updated_at) VALUES "
         "('00000000-0000-4000-8000-000000000002', 'ben', 'x', 'user', 0, 0), "
         "('00000000-0000-4000-8000-000000000003', 'cy', 'x', 'user', 0, 0)");
    exec("INSERT INTO library_member (library_id, user_id, role, created_at) VALUES ('" +
         library_.to_string() + "', '00000000-0000-4000-8000-000000000002', 'listener', 0)");
    for (const char* account :
         {"00000000-0000-4000-8000-000000000002", "00000000-0000-4000-8000-000000000003"}) {
        try {
            request_scan(handle_, library_, *util::Uuid::parse(account));
            ADD_FAILURE() << account << " may not scan";
        } catch (const util::ServiceError& error) {
            EXPECT_EQ(error.kind(), util::ServiceError::Kind::NotFound) << account;
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM scan_job"), 0);
    const auto id = request_scan(handle_, library_, *util::Uuid::parse(owner));
    EXPECT_TRUE(handle_.wait_idle_until(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(text("SELECT trigger || '|' || status || '|' || requested_by FROM scan_job WHERE "
                   "id = '" +
                   id.to_string() + "'"),
              "manual|completed|" + std::string(owner));
}

TEST_F(ScanJob, TheSchedulerResumesQueuedRowsInOrderAndSkipsTheirLibraryInTheBootPass) {
    const util::Uuid other = *util::Uuid::parse("44444444-4444-4444-8444-444444444444");
    fs::create_directories(dir_.path() / "other");
    add_library(other, (dir_.path() / "other").string());
    exec("INSERT INTO scan_job (id, library_id, trigger, status, created_at) VALUES "
         "('bbbbbbbb-0000-4000-8000-000000000000', '" +
         library_.to_string() +
         "', 'watch', 'queued', 5), ('aaaaaaaa-0000-4000-8000-000000000000', '" +
         library_.to_string() + "', 'manual', 'queued', 5)");
    exec("INSERT INTO scan_job (id, library_id, trigger, status, created_at) VALUES "
         "('cccccccc-0000-4000-8000-000000000000', '" +
         library_.to_string() + "', 'boot', 'running', 1)");
    EXPECT_EQ(close_stale_scans(db_), 1);
    handle_.spawn_scheduler(std::nullopt);
    // The scheduler queues the boot pass on its own thread: wait for the other library's row.
    for (int i = 0; i < 600 && count("SELECT COUNT(*) FROM scan_job WHERE trigger = 'boot' AND "
                                     "status = 'completed'") == 0;
         ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(handle_.wait_idle_until(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(rows("SELECT trigger, status FROM scan_job WHERE library_id = '" +
                   library_.to_string() + "' AND status <> 'failed' ORDER BY started_at, id"),
              (std::vector<std::string>{"manual|completed", "watch|completed"}));
    EXPECT_EQ(rows("SELECT library_id, status FROM scan_job WHERE trigger = 'boot' AND status <> "
                   "'failed'"),
              (std::vector<std::string>{other.to_string() + "|completed"}));
    EXPECT_EQ(text("SELECT message FROM scan_job WHERE status = 'failed'"),
              "the server stopped before this scan ended");
}

TEST_F(ScanJob, ReadingOneFilesTagsOutsideAScan) {
    tone("a/b.wav");
    const auto track = read_file_tags(handle_, root_, "a/b.wav");
    EXPECT_EQ(track.relative_path, "a/b.wav");
    EXPECT_EQ(track.title, "b");
    // An upload's commit reads its file this way: an MP4 of 100,000 empty track boxes is refused
    // with its reason before the tag parser has built an object for any of them.
    std::string tracks;
    for (int i = 0; i < 100000; ++i) {
        tracks += std::string("\0\0\0\x08trak", 8);
    }
    test::write_file(root_ / "boxes.m4a",
                     std::string("\0\0\0\x10"
                                 "ftypM4A \0\0\0\0",
                                 16) +
                         test::id3::big_endian(static_cast<std::uint32_t>(8 + tracks.size())) +
                         "moov" + tracks);

    const struct {
        fs::path root;
        std::string relative;
        std::string error;
    } refused[] = {
        {root_, "boxes.m4a",
         "tag reader: refusing to read the MP4 tags: the file holds more tracks than a song has"},
        {root_, "", "relative path: not a path inside the library"},
        {root_, "/etc/passwd", "relative path: not a path inside the library"},
        {root_, "a/../a/b.wav", "relative path: not a path inside the library"},
        {root_, "..", "relative path: not a path inside the library"},
        {dir_.path() / "nowhere", "a/b.wav",
         "library root: No such file or directory (os error 2)"},
    };
    for (const auto& entry : refused) {
        try {
            read_file_tags(handle_, entry.root, entry.relative);
            ADD_FAILURE() << entry.relative << " was read";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), entry.error) << entry.relative;
        }
    }
}

} // namespace
} // namespace tarnwick::library::scan
