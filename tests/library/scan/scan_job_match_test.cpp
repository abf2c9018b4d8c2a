// How a scan decides what a file is (unchanged, moved, new, failed) and which files it looks at:
// relocation by content, relocation hints filled in, worker failures, watcher scopes, full
// scans and folders reached through link roots.

#include "catalog/identity.hpp"
#include "library/scan/scan_job_support.hpp"
#include "storage/deferred_indexes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <tuple>

namespace tarnwick::library::scan {
namespace {

namespace fs = std::filesystem;
using scan_test::ScanJob;

TEST_F(ScanJob, AnUnchangedFileWithoutAHintIsSkippedAndGetsItsHintBack) {
    tone("a.wav");
    EXPECT_EQ(scan(), "completed|1|1|1|0|0|0|0|0");
    const auto pid = text("SELECT pid FROM track");
    ASSERT_TRUE(pid);
    exec("UPDATE track SET pid = NULL");

    // Without a hint the file cannot be passed over unopened: it is extracted, found equal by
    // path, counted skipped, and its hint written again.
    std::vector<std::string> outcomes;
    std::mutex mutex;
    handle_.set_file_examiner([&](const fs::path& path, const fs::path& artwork,
                                  const std::optional<extract::KnownTrack>& known, bool full) {
        auto outcome = extract::examine_file(path, artwork, known, full);
        std::lock_guard lock(mutex);
        outcomes.push_back(std::holds_alternative<extract::Unchanged>(outcome) ? "unchanged"
                                                                               : "extracted");
        return outcome;
    });
    EXPECT_EQ(scan(), "completed|1|1|0|0|0|1|0|0");
    EXPECT_EQ(text("SELECT pid FROM track"), pid);
    EXPECT_EQ(scan(), "completed|1|1|0|0|0|1|0|0");
    EXPECT_EQ(outcomes, (std::vector<std::string>{"extracted", "unchanged"}));
}

TEST_F(ScanJob, AWorkerThatFailsCostsOneErrorAndTheScanGoesOn) {
    tone("good.wav", 300);
    tone("bad.wav", 500);
    handle_.set_file_examiner([](const fs::path& path, const fs::path& artwork,
                                 const std::optional<extract::KnownTrack>& known, bool full) {
        if (path.filename() == "bad.wav") {
            throw std::runtime_error("the tag reader ran out of memory");
        }
        return extract::examine_file(path, artwork, known, full);
    });
    EXPECT_EQ(scan(), "completed|2|2|1|0|0|0|0|1");
    EXPECT_EQ(rows("SELECT relative_path, message FROM scan_error"),
              (std::vector<std::string>{
                  "bad.wav|extract worker failed: the tag reader ran out of memory"}));
    EXPECT_EQ(rows("SELECT relative_path FROM track"), (std::vector<std::string>{"good.wav"}));
}

// Copies of one content before and after a rescan: which new path (if any) keeps the track of
// the first old path.
struct Relocation {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::string row; // of the second scan
    std::string heir;
};

void PrintTo(const Relocation& relocation, std::ostream* out) {
    *out << relocation.name;
}

// Each case as it is, and with the indexes a large first scan of another library defers gone
// meanwhile (the content's among them).
class ScanJobRelocation : public ScanJob,
                          public ::testing::WithParamInterface<std::tuple<Relocation, bool>> {};

TEST_P(ScanJobRelocation, TakesOverAnOldTrackOnlyWhenExactlyOneCandidateRemains) {
    const auto& [c, deferred] = GetParam();
    const fs::path source = dir_.path() / "source.wav";
    ASSERT_TRUE(test::run_kept("ffmpeg -v error -y -f lavfi -i sine=frequency=350:sample_rate=8000 "
                               "-t 0.2 {out}",
                               source));
    auto place = [&](const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
            if (fs::exists(root_ / path)) {
                continue; // left as it is
            }
            fs::create_directories((root_ / path).parent_path());
            fs::copy_file(source, root_ / path);
        }
    };
    place(c.before);
    ASSERT_EQ(scan().substr(0, 9), "completed");
    const auto old_id = track_id_at(c.before.front());
    for (const auto& path : c.before) {
        if (std::find(c.after.begin(), c.after.end(), path) == c.after.end()) {
            fs::remove(root_ / path);
        }
    }
    place(c.after);
    if (deferred) {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        ASSERT_EQ(storage::defer_indexes(*tx, deferrable_track_indexes),
                  deferrable_track_indexes.size());
        tx.commit();
    }
    EXPECT_EQ(scan(), c.row);
    std::string heir;
    for (const auto& path : c.after) {
        if (track_id_at(path) == old_id) {
            heir = path;
        }
    }
    EXPECT_EQ(heir, c.heir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanJobRelocation,
    ::testing::Combine(
        ::testing::Values(
            // Within one chunk the first copy claims the track; the second is a new one.
            Relocation{"TwoCopiesOfOneMovedFile",
                       {"old.wav"},
                       {"new/1.wav", "new/2.wav"},
                       "completed|2|2|1|0|1|0|0|0",
                       "new/1.wav"},
            // Two gone tracks share the content: no single candidate, so a new track.
            Relocation{"TwoGoneTracksOneNewFile",
                       {"x/a.wav", "x/b.wav"},
                       {"y/c.wav"},
                       "completed|1|1|1|0|0|0|2|0",
                       ""},
            // The old path is still there: not a move.
            Relocation{"OldPathStillPresent",
                       {"a.wav"},
                       {"a.wav", "b.wav"},
                       "completed|2|2|1|0|0|1|0|0",
                       "a.wav"}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "WithoutTheDeferredIndexes" : "");
    });

// A file that moved and changed (retagged, say) is found by its relocation hint alone, with the
// indexes a large first scan of another library defers as without them.
class ScanJobHint : public ScanJob, public ::testing::WithParamInterface<bool> {};

TEST_P(ScanJobHint, AMovedFileOfOtherContentTakesOverTheTrackOfItsHint) {
    tone("old.wav", 300);
    tone("gone.wav", 400);
    ASSERT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    const auto old_id = track_id_at("old.wav");
    fs::remove(root_ / "old.wav");
    fs::remove(root_ / "gone.wav");
    tone("new/moved.wav", 500);
    // The hint the new file will have, given to the old track as though its tags had matched.
    const auto outcome =
        extract::examine_file(root_ / "new/moved.wav", dir_.path() / "artwork", std::nullopt, true);
    const auto& extracted = std::get<extract::Extracted>(outcome);
    const auto hint =
        catalog::track_pid(rules_, library_, std::get<catalog::ExtractedTrack>(extracted.result))
            .to_string();
    exec("UPDATE track SET pid = '" + hint + "' WHERE id = '" + old_id + "'");
    if (GetParam()) {
        auto guard = storage::write_lock(db_);
        auto tx = storage::begin_immediate(db_);
        storage::defer_indexes(*tx, deferrable_track_indexes);
        tx.commit();
    }
    EXPECT_EQ(scan(), "completed|1|1|0|0|1|0|1|0");
    EXPECT_EQ(track_id_at("new/moved.wav"), old_id);
    EXPECT_EQ(text("SELECT is_available FROM track WHERE relative_path = 'gone.wav'"), "0");
}

INSTANTIATE_TEST_SUITE_P(Deferral, ScanJobHint, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "WithoutTheDeferredIndexes" : "WithEveryIndex");
});

TEST_F(ScanJob, AWatcherScopeLimitsTheWalkAndWhatGoesMissing) {
    tone("a/1.wav", 300);
    tone("b/2.wav", 500);
    EXPECT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    fs::remove(root_ / "a/1.wav");
    fs::remove(root_ / "b/2.wav");
    tone("a/3.wav", 700);
    test::LogCapture logs;
    EXPECT_EQ(run_row("aaaaaaaa-0000-4000-8000-000000000001", "'[\"a\"]'"),
              "completed|1|1|1|0|0|0|1|0");
    EXPECT_EQ(logs.count("scanning the folders the watcher saw change"), 1u);
    EXPECT_EQ(rows("SELECT relative_path, is_available FROM track ORDER BY relative_path"),
              (std::vector<std::string>{"a/1.wav|0", "a/3.wav|1", "b/2.wav|1"}));
}

TEST_F(ScanJob, AScopeIsIgnoredWhereItCannotApply) {
    tone("a/1.wav", 300);
    tone("b/2.wav", 500);
    EXPECT_EQ(scan(), "completed|2|2|2|0|0|0|0|0");
    const struct {
        const char* name;
        const char* library_update;
        const char* scope_json;
        const char* full_scan_log;
    } cases[] = {
        {"not an array", "", "'{\"a\": 1}'", 0},
        {"an array of numbers", "", "'[1]'", 0},
        {"a library that follows links", "follow_links = 1", "'[\"a\"]'", 0},
        {"a full scan", "follow_links = 0, full_scan_requested_at = 5", "'[\"a\"]'", "x"},
    };
    int n = 0;
    for (const auto& c : cases) {
        if (*c.library_update) {
            exec(std::string("UPDATE library SET ") + c.library_update);
        }
        test::LogCapture logs;
        const std::string id = "bbbbbbbb-0000-4000-8000-00000000000" + std::to_string(++n);
        const auto row = run_row(id, c.scope_json);
        EXPECT_EQ(row.substr(0, 14), "completed|2|2|") << c.name;
        EXPECT_EQ(logs.count("scanning the folders the watcher saw change"), 0u) << c.name;
        EXPECT_EQ(logs.count("scanning every file, skipping nothing"), c.full_scan_log ? 1u : 0u)
            << c.name;
    }
    // The full scan extracted and applied every file, and its completion cleared the request.
    EXPECT_EQ(text("SELECT full_scan || '|' || updated || '|' || skipped FROM scan_job WHERE id "
                   "= 'bbbbbbbb-0000-4000-8000-000000000004'"),
              "1|2|0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM library WHERE full_scan_requested_at IS NULL"), 1);
}

TEST_F(ScanJob, AFollowedLinkReachesFilesOnlyUnderAConfiguredLinkRoot) {
    const fs::path shared = dir_.path() / "shared";
    tone("own.wav", 300);
    fs::create_directories(shared / "album");
    ASSERT_TRUE(test::run_kept("ffmpeg -v error -y -f lavfi -i sine=frequency=600:sample_rate=8000 "
                               "-t 0.2 {out}",
                               shared / "album/far.wav"));
    test::symlink(shared / "album", root_ / "linked");
    exec("UPDATE library SET follow_links = 1");

    const struct {
        const char* name;
        std::vector<fs::path> link_roots;
        std::vector<std::string> tracks;
        std::int64_t skipped_links;
    } cases[] = {
        {"no link root", {}, {"own.wav"}, 1},
        {"the shared folder as link root", {shared}, {"linked/far.wav", "own.wav"}, 0},
    };
    for (const auto& c : cases) {
        ScannerHandle handle(std::shared_ptr<storage::Database>(&db_, [](auto*) {}),
                             dir_.path() / "artwork", 2, c.link_roots);
        EXPECT_EQ(scan_with(handle).substr(0, 9), "completed") << c.name;
        EXPECT_EQ(rows("SELECT relative_path FROM track WHERE is_available = 1 ORDER BY "
                       "relative_path"),
                  c.tracks)
            << c.name;
        EXPECT_EQ(count("SELECT skipped_links FROM scan_job ORDER BY rowid DESC LIMIT 1"),
                  c.skipped_links)
            << c.name;
    }
}

} // namespace
} // namespace tarnwick::library::scan
