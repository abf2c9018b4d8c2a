// The watcher's work from notifier items to queued scans: filing items, flushing due changes
// into scan_job rows, and the task itself on a real folder with a real scanner.

#include "catalog/catalog_test_support.hpp"
#include "core/support.hpp"
#include "library/support.hpp"
#include "library/watch/watcher.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tarnwick::library::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using catalog::testing::CatalogTest;

const util::Uuid other = *util::Uuid::parse("22222222-2222-4222-8222-222222222222");
const auto t0 = MonoClock::time_point{} + 1000h;

class WatchFlow : public CatalogTest {
protected:
    WatchFlow() {
        fs::create_directories(root_ / "Artist/Album");
        exec("UPDATE library SET root_path = '" + root_.string() + "'");
        sets_.watched[library_] = library();
        sets_.scoped.insert(library_);
    }
    ~WatchFlow() override { handle_->wait_idle_until(std::chrono::steady_clock::now() + 120s); }

    storage::rows::LibraryRoot library() const {
        return storage::rows::LibraryRoot{library_, "one", root_};
    }

    NotifierItem change(std::vector<fs::path> paths, ChangeKind kind = ChangeKind::Create) {
        return NotifierItem{true, kind, std::move(paths), false, {}};
    }

    std::vector<std::string> watch_rows() {
        return rows("SELECT library_id, requested_by, scope_json FROM scan_job WHERE trigger = "
                    "'watch' ORDER BY created_at, library_id");
    }

    fs::path root_ = dir_.path() / "music";
    std::shared_ptr<scan::ScannerHandle> handle_ = std::make_shared<scan::ScannerHandle>(
        std::shared_ptr<storage::Database>(&db_, [](auto*) {}), dir_.path() / "artwork", 2);
    WatchSets sets_;
    PendingChangeSet pending_{10s};
};

TEST_F(WatchFlow, ItemsAreFiledByFolderWholeLibraryOrNotAtAll) {
    struct Case {
        const char* what;
        NotifierItem item;
        bool noted;
        std::optional<std::set<std::string>> folders;
    };
    const Case cases[] = {
        {"file in a folder", change({root_ / "Artist/Album/01.flac"}), true,
         std::set<std::string>{"Artist/Album"}},
        {"file in the root", change({root_ / "loose.flac"}), true, std::nullopt},
        {"the root itself", change({root_}, ChangeKind::Metadata), true, std::nullopt},
        {"uploads", change({root_ / ".tarnwick-managed/u/x.flac"}), false, std::nullopt},
        {"outside", change({dir_.path() / "other/x.flac"}), false, std::nullopt},
        {"access", change({root_ / "Artist/Album/01.flac"}, ChangeKind::Access), false,
         std::nullopt},
        {"rescan", NotifierItem{true, ChangeKind::Modify, {}, true, {}}, true, std::nullopt},
        {"error", NotifierItem{false, ChangeKind::Remove, {root_}, false, "gone"}, true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        PendingChangeSet pending(10s);
        note_item(c.item, sets_, pending, t0);
        const auto* entry = pending.find(library_);
        ASSERT_EQ(entry != nullptr, c.noted) << c.what;
        if (entry) {
            EXPECT_EQ(entry->folders, c.folders) << c.what;
        }
    }

    // A library that follows links files everything as a whole-library change.
    sets_.scoped.clear();
    note_item(change({root_ / "Artist/Album/01.flac"}), sets_, pending_, t0);
    EXPECT_FALSE(pending_.find(library_)->folders);
}

TEST_F(WatchFlow, AFlushQueuesOneWatchScanPerLibraryInIdOrder) {
    fs::create_directories(root_ / "inner");
    add_library(other, (root_ / "inner").string());
    sets_.watched[other] = storage::rows::LibraryRoot{other, "two", root_ / "inner"};
    sets_.scoped.insert(other);
    const auto stranger = *util::Uuid::parse("33333333-3333-4333-8333-333333333333");

    note_item(change({root_ / "Artist/Album/01.flac", root_ / "Artist/Album/02.flac",
                      root_ / "inner/x.flac", root_ / "inner/A/y.flac"}),
              sets_, pending_, t0);
    pending_.note_whole_library_change(stranger, t0); // watched no more: dropped at the flush
    flush_due(*handle_, sets_, pending_, t0 + 5s);
    EXPECT_TRUE(watch_rows().empty());
    EXPECT_EQ(pending_.size(), 3u);

    flush_due(*handle_, sets_, pending_, t0 + 10s);
    EXPECT_EQ(pending_.size(), 0u);
    EXPECT_EQ(watch_rows(), (std::vector<std::string>{
                                library_.to_string() + "|-|[\"Artist/Album\"]",
                                other.to_string() + "|-|-",
                            }));
}

TEST_F(WatchFlow, ADueChangeWaitsForTheScanInFlightAndARefusedInsertIsFiledAgain) {
    {
        // The scan waits for the maintenance lock held here, so it stays in flight.
        auto held = handle_->library_lock(library_);
        scan::queue_scan(*handle_, library(), "manual", std::nullopt);
        pending_.note_pending_change(library_, "Artist/Album", t0);
        flush_due(*handle_, sets_, pending_, t0 + 1h);
        EXPECT_TRUE(watch_rows().empty());
        EXPECT_EQ(pending_.find(library_)->last_noted, t0);
    }
    ASSERT_TRUE(handle_->wait_idle_until(std::chrono::steady_clock::now() + 120s));
    flush_due(*handle_, sets_, pending_, t0 + 1h);
    EXPECT_EQ(watch_rows(),
              (std::vector<std::string>{library_.to_string() + "|-|[\"Artist/Album\"]"}));
    ASSERT_TRUE(handle_->wait_idle_until(std::chrono::steady_clock::now() + 120s));

    exec("DELETE FROM scan_job WHERE trigger = 'watch'");
    exec("CREATE TRIGGER refuse BEFORE INSERT ON scan_job BEGIN SELECT RAISE(ABORT, 'no scans "
         "today'); END");
    pending_.note_pending_change(library_, "Artist/Album/clips", t0);
    pending_.note_pending_change(library_, "Artist/Album", t0);
    test::LogCapture logs;
    flush_due(*handle_, sets_, pending_, t0 + 2h);
    EXPECT_EQ(logs.count("could not queue a scan for a watched change"), 1u);
    EXPECT_EQ(logs.count(library_.to_string()), 1u);
    // The folders as they were taken, not the scope they made; a fresh quiet period.
    const auto* again = pending_.find(library_);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->folders, (std::set<std::string>{"Artist/Album", "Artist/Album/clips"}));
    EXPECT_EQ(again->first_noted, t0 + 2h);
}

TEST_F(WatchFlow, TheTaskTurnsANewFileIntoOneScopedScan) {
    std::jthread task([this](std::stop_token stop) {
        run_watcher(std::move(stop), handle_, std::chrono::seconds(1));
    });
    // The first refresh runs as the task starts; until its watch is set a file goes unseen,
    // so files are added until one is noticed (the rows then say which one).
    std::vector<std::string> seen;
    for (int attempt = 0; attempt < 60 && seen.empty(); ++attempt) {
        // Made beside the library and moved in whole, so no scan meets a half-written file.
        const auto made = dir_.path() / "made.wav";
        ASSERT_TRUE(test::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 "
                              "-t 0.2 " +
                              test::quote(made)));
        fs::rename(made, root_ / "Artist/Album" / ("t" + std::to_string(attempt) + ".wav"));
        for (int wait = 0; wait < 30 && seen.empty(); ++wait) {
            std::this_thread::sleep_for(100ms);
            seen = watch_rows();
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{library_.to_string() + "|-|[\"Artist/Album\"]"}));
    ASSERT_TRUE(handle_->wait_idle_until(std::chrono::steady_clock::now() + 120s));
    EXPECT_GE(count("SELECT COUNT(*) FROM track WHERE is_available = 1 AND relative_path LIKE "
                    "'Artist/Album/t%.wav'"),
              1);
    task.request_stop();
}

} // namespace
} // namespace tarnwick::library::watch
