// The watched library set against the library table, and the inotify notifier on real folders.

#include "catalog/catalog_test_support.hpp"
#include "library/support.hpp"
#include "library/watch/notifier.hpp"
#include "library/watch/watcher_watches.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

namespace tarnwick::library::watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using catalog::testing::CatalogTest;

// Records the calls; a watch of a root listed in `failing` fails.
class FakeNotifier : public Notifier {
public:
    void watch(const fs::path& root, bool) override {
        calls.push_back("watch " + root.string());
        if (failing.contains(root.string())) {
            throw WatchError("refused");
        }
    }
    void unwatch(const fs::path& root) override { calls.push_back("unwatch " + root.string()); }

    std::vector<std::string> calls;
    std::set<std::string> failing;
};

class WatchedSet : public CatalogTest {
protected:
    void add(const char* id, const std::string& root) { add_library(*util::Uuid::parse(id), root); }
    void refresh() { refresh_watches(db_, notifier_, sets_); }
    std::vector<std::string> take_calls() { return std::exchange(notifier_.calls, {}); }

    FakeNotifier notifier_;
    WatchSets sets_;
};

constexpr const char* second = "22222222-2222-4222-8222-222222222222";
constexpr const char* third = "33333333-3333-4333-8333-333333333333";

TEST_F(WatchedSet, AnUnwatchableRootIsToldOnceAndTriedAgainOnlyWhenItsRootChanges) {
    notifier_.failing = {"/gone"};
    add(second, "/gone");
    test::LogCapture logs;
    refresh();
    EXPECT_EQ(logs.count("the library cannot be watched; it is scanned on the interval only"), 1u);
    EXPECT_EQ(logs.count("watching the library for changes"), 1u); // the fixture's /music/one
    EXPECT_TRUE(sets_.watched.contains(library_));
    EXPECT_EQ(sets_.unwatchable.at(*util::Uuid::parse(second)), fs::path("/gone"));
    take_calls();

    refresh();
    EXPECT_TRUE(take_calls().empty());
    EXPECT_EQ(logs.count("the library cannot be watched"), 1u);

    exec(std::string("UPDATE library SET root_path = '/back' WHERE id = '") + second + "'");
    refresh();
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"watch /back"}));
    EXPECT_TRUE(sets_.unwatchable.empty());
    EXPECT_EQ(sets_.watched.size(), 2u);
}

TEST_F(WatchedSet, DroppingOneOfTwoLibrariesOnOneRootWatchesTheOtherAgain) {
    exec("UPDATE library SET root_path = '/shared'");
    add(second, "/shared/inner");
    add(third, "/elsewhere");
    refresh();
    take_calls();

    exec("UPDATE library SET watch = 0 WHERE id = '" + library_.to_string() + "'");
    refresh();
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"unwatch /shared", "watch /shared/inner"}));
    EXPECT_FALSE(sets_.watched.contains(library_));

    // A root moved elsewhere: the old one goes and the new one is watched in the same refresh.
    exec(std::string("UPDATE library SET root_path = '/moved' WHERE id = '") + third + "'");
    refresh();
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"unwatch /elsewhere", "watch /moved"}));
    EXPECT_EQ(sets_.watched.at(*util::Uuid::parse(third)).root_path, fs::path("/moved"));
}

TEST_F(WatchedSet, ARewatchThatFailsMovesTheLibraryToTheUnwatchableAndCascades) {
    exec("UPDATE library SET root_path = '/a'");
    add(second, "/a/b");
    add(third, "/a/b/c");
    refresh();
    take_calls();

    notifier_.failing = {"/a/b"};
    exec("UPDATE library SET watch = 0 WHERE id = '" + library_.to_string() + "'");
    test::LogCapture logs;
    refresh();
    // /a lost its watch: /a/b is watched again and fails, so /a/b/c is watched again as well.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"unwatch /a", "watch /a/b", "unwatch /a/b",
                                                      "watch /a/b/c", "watch /a/b/c"}));
    EXPECT_EQ(logs.count("the library cannot be watched again; it is scanned on the interval "
                         "only"),
              1u);
    EXPECT_EQ(sets_.watched.size(), 1u);
    EXPECT_TRUE(sets_.unwatchable.contains(*util::Uuid::parse(second)));
}

TEST_F(WatchedSet, LinkFollowingDecidesScopeAndAnUnreadableTableChangesNothing) {
    add(second, "/two");
    exec(std::string("UPDATE library SET follow_links = 1 WHERE id = '") + second + "'");
    refresh();
    EXPECT_EQ(sets_.scoped, (std::unordered_set<util::Uuid, util::UuidHash>{library_}));
    take_calls();

    // A row that does not decode: the whole refresh is abandoned.
    exec("UPDATE library SET watch = 0 WHERE id = '" + library_.to_string() + "'");
    exec("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
         "updated_at) VALUES ('not-an-id', '00000000-0000-4000-8000-000000000001', 'x', '/x', "
         "'private', 0, 0)");
    test::LogCapture logs;
    refresh();
    EXPECT_EQ(logs.count("could not list the libraries to watch"), 1u);
    EXPECT_TRUE(take_calls().empty());
    EXPECT_EQ(sets_.watched.size(), 2u);
    EXPECT_EQ(sets_.scoped.size(), 1u);
}

// ---- the inotify notifier ---------------------------------------------------------------------

class Items {
public:
    InotifyNotifier::Callback callback() {
        return [this](NotifierItem item) {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(item));
            ready_.notify_all();
        };
    }
    // Waits (generously) for an item matching `test`, and takes every item up to it.
    template <class Test>
    std::optional<NotifierItem> wait_for(Test test) {
        std::unique_lock lock(mutex_);
        std::optional<NotifierItem> found;
        ready_.wait_for(lock, 30s, [&] {
            while (!items_.empty()) {
                auto item = std::move(items_.front());
                items_.erase(items_.begin());
                if (test(item)) {
                    found = std::move(item);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<NotifierItem> items_;
};

auto change_at(const fs::path& path, ChangeKind kind) {
    return [path, kind](const NotifierItem& item) {
        return item.ok && item.kind == kind &&
               std::find(item.paths.begin(), item.paths.end(), path) != item.paths.end();
    };
}

TEST(InotifyNotifier, FollowsNewAndRenamedFoldersAndTellsALostRoot) {
    test::TempDir dir;
    const fs::path root = dir.path() / "music";
    fs::create_directories(root / "Artist/Album");
    Items items;
    InotifyNotifier notifier(items.callback());
    notifier.watch(root, true);
    EXPECT_EQ(notifier.descriptor_count(), 3u);

    test::write_file(root / "Artist/Album/01.flac", "x");
    EXPECT_TRUE(items.wait_for(change_at(root / "Artist/Album/01.flac", ChangeKind::Create)));

    // A folder made now is watched at once, with what is made below it later.
    fs::create_directory(root / "New");
    EXPECT_TRUE(items.wait_for(change_at(root / "New", ChangeKind::Create)));
    fs::create_directory(root / "New/Deep");
    EXPECT_TRUE(items.wait_for(change_at(root / "New/Deep", ChangeKind::Create)));
    test::write_file(root / "New/Deep/x.flac", "x");
    EXPECT_TRUE(items.wait_for(change_at(root / "New/Deep/x.flac", ChangeKind::Create)));

    // A rename is two changes; the renamed folder's events carry its new name.
    fs::rename(root / "Artist/Album", root / "Artist/Album2");
    EXPECT_TRUE(items.wait_for(change_at(root / "Artist/Album", ChangeKind::RenameFrom)));
    EXPECT_TRUE(items.wait_for(change_at(root / "Artist/Album2", ChangeKind::RenameTo)));
    test::write_file(root / "Artist/Album2/02.flac", "x");
    EXPECT_TRUE(items.wait_for(change_at(root / "Artist/Album2/02.flac", ChangeKind::Create)));

    // A file opened for writing and closed unwritten is access, not a change.
    { std::ofstream(root / "Artist/Album2/02.flac", std::ios::app); }
    EXPECT_TRUE(items.wait_for(change_at(root / "Artist/Album2/02.flac", ChangeKind::Access)));
    // Attributes count as a change (inotify cannot tell an access-time-only one).
    fs::permissions(root / "Artist/Album2/02.flac", fs::perms::owner_all);
    EXPECT_TRUE(items.wait_for(change_at(root / "Artist/Album2/02.flac", ChangeKind::Metadata)));

    // The root itself deleted: an error naming the root.
    fs::remove_all(root);
    const auto lost = items.wait_for([](const NotifierItem& item) { return !item.ok; });
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->paths, (std::vector<fs::path>{root}));
}

TEST(InotifyNotifier, NestedRootsShareDescriptorsAndAFailedWatchLeavesNothing) {
    test::TempDir dir;
    const fs::path outer = dir.path() / "m";
    const fs::path inner = outer / "classical";
    fs::create_directories(inner / "a");
    Items items;
    InotifyNotifier notifier(items.callback());
    notifier.watch(outer, true);
    notifier.watch(inner, true);
    EXPECT_EQ(notifier.descriptor_count(), 3u);

    notifier.unwatch(outer);
    EXPECT_EQ(notifier.descriptor_count(), 2u);
    test::write_file(inner / "a/x.flac", "x");
    EXPECT_TRUE(items.wait_for(change_at(inner / "a/x.flac", ChangeKind::Create)));
    EXPECT_THROW(notifier.unwatch(outer), WatchError);

    EXPECT_THROW(notifier.watch(dir.path() / "missing", true), WatchError);
    // A root that is a file is no folder to watch.
    test::write_file(dir.path() / "file", "x");
    EXPECT_THROW(notifier.watch(dir.path() / "file", true), WatchError);
    EXPECT_EQ(notifier.descriptor_count(), 2u);
    notifier.unwatch(inner);
    EXPECT_EQ(notifier.descriptor_count(), 0u);
}

TEST(InotifyNotifier, LinksBelowTheRootAreNotFollowed) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "outside/deep");
    fs::create_directories(dir.path() / "music/a");
    test::symlink(dir.path() / "outside", dir.path() / "music/a/link");
    Items items;
    InotifyNotifier notifier(items.callback());
    notifier.watch(dir.path() / "music", true);
    EXPECT_EQ(notifier.descriptor_count(), 2u);
}

} // namespace
} // namespace tarnwick::library::watch
