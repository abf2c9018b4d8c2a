// Which library a changed path belongs to, and which folder of it the change makes due.

#include "core/support.hpp"
#include "library/watch/watcher_watches.hpp"

#include <gtest/gtest.h>

namespace tarnwick::library::watch {
namespace {

namespace fs = std::filesystem;

const util::Uuid outer = *util::Uuid::parse("11111111-1111-4111-8111-111111111111");
const util::Uuid inner = *util::Uuid::parse("22222222-2222-4222-8222-222222222222");
const util::Uuid twin_low = *util::Uuid::parse("33333333-3333-4333-8333-333333333333");
const util::Uuid twin_high = *util::Uuid::parse("f3333333-3333-4333-8333-333333333333");

WatchedLibraries libraries() {
    WatchedLibraries watched;
    for (const auto& [id, root] : {std::pair{outer, "/m"}, std::pair{inner, "/m/classical/"},
                                   std::pair{twin_low, "/t"}, std::pair{twin_high, "/t"}}) {
        watched[id] = storage::rows::LibraryRoot{id, "lib", root};
    }
    return watched;
}

TEST(DeepestLibraryForPath, TheDeepestRootWinsThenTheGreaterIdAndUploadsNeverCount) {
    struct Case {
        const char* path;
        std::optional<util::Uuid> expected;
    };
    const Case cases[] = {
        {"/m/a/b.flac", outer},
        {"/m", outer},
        {"/m/classical/x/y.flac", inner},
        {"/m/classical", inner},
        {"/m/classicalx/y.flac", outer},                  // whole components, not text
        {"/m/.tarnwick-managed/u.flac", std::nullopt},    // the outer library's uploads
        {"/m/classical/.tarnwick-managed/u.flac", outer}, // the inner's uploads: outer takes it
        {"/m/a/.tarnwick-managed/u.flac", outer},         // only right below the root
        {"/t/song.flac", twin_high},                      // same root: the greater id
        {"/mm/song.flac", std::nullopt},
        {"/", std::nullopt},
    };
    const auto watched = libraries();
    for (const auto& c : cases) {
        EXPECT_EQ(deepest_library_for_path(watched, c.path), c.expected) << c.path;
    }
}

TEST(LibrariesTouchingPath, ContainingAndContainedRootsInIdOrder) {
    const auto watched = libraries();
    EXPECT_EQ(libraries_touching_path(watched, "/m"), (std::vector<util::Uuid>{outer, inner}));
    EXPECT_EQ(libraries_touching_path(watched, "/m/classical/a"),
              (std::vector<util::Uuid>{outer, inner}));
    EXPECT_EQ(libraries_touching_path(watched, "/m/rock"), (std::vector<util::Uuid>{outer}));
    EXPECT_EQ(libraries_touching_path(watched, "/"),
              (std::vector<util::Uuid>{outer, inner, twin_low, twin_high}));
    EXPECT_TRUE(libraries_touching_path(watched, "/x").empty());

    WatchedLibraries wanted = watched;
    wanted.erase(inner);
    wanted[twin_low].root_path = "/t/"; // the same folder written otherwise
    wanted[twin_high].root_path = "/u";
    auto stale = next_watched(watched, wanted);
    std::sort(stale.begin(), stale.end(), id_less);
    EXPECT_EQ(stale, (std::vector<util::Uuid>{inner, twin_high}));
}

TEST(ChangedFolder, AFolderIsItselfAnythingElseItsParentAndTheRootNothing) {
    test::TempDir dir;
    const fs::path root = dir.path() / "music";
    fs::create_directories(root / "Artist/Album");
    fs::create_directories(root / "Top");
    test::write_file(root / "Artist/Album/01.flac", "x");
    test::write_file(root / "loose.flac", "x");
    fs::create_directory_symlink(root / "Artist", root / "Artist/Album/link");
    const std::string bad_name = "bad\xff";
    fs::create_directories(root / bad_name / "inner");

    struct Case {
        fs::path path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {root / "Artist/Album/01.flac", "Artist/Album"},
        {root / "Artist/Album", "Artist/Album"},
        {root / "Artist/Album/gone.flac", "Artist/Album"}, // deleted: its parent
        {root / "Artist/Album/link", "Artist/Album"},      // a link is not a folder
        {root / "Artist/Gone", "Artist"},                  // a deleted folder: its parent
        {root / "Top", "Top"},
        {root / "Gone", std::nullopt}, // a deleted top-level folder
        {root / "loose.flac", std::nullopt},
        {root, std::nullopt},
        {dir.path() / "elsewhere/x.flac", std::nullopt},
        {root / bad_name / "inner", std::nullopt}, // not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(changed_folder(root, c.path), c.expected) << c.path;
    }
}

} // namespace
} // namespace tarnwick::library::watch
