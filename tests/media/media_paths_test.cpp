#include "media/media_paths.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <cerrno>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::media {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "audio";
}

// What a resolution gave: the path, or the error's text and code.
struct Outcome {
    std::string path;
    std::string error;
    int code = 0;
};

Outcome resolve(const fs::path& root, std::string_view relative,
                const std::vector<fs::path>& link_roots = {}, bool follow_links = false,
                const std::vector<fs::path>& other_roots = {}) {
    try {
        return {resolve_media_path(root, relative, link_roots, LinkScope{other_roots, follow_links})
                    .native(),
                {},
                0};
    } catch (const MediaPathError& e) {
        return {{}, e.what(), e.code()};
    }
}

TEST(MediaPaths, RelativePathsArePlainNamesInsideTheRoot) {
    TempDir dir;
    const auto music = dir.path / "Music";
    touch(music / "a" / "b.flac");
    touch(music / "...");
    touch(music / ".hidden");
    touch(dir.path / "x.flac");
    const std::string file = (music / "a" / "b.flac").native();
    const struct {
        std::string_view relative;
        std::string expected; // the path, or the refusal
    } cases[] = {
        {"a/b.flac", file},
        {"a//b.flac", file},
        {"a/./b.flac", file},
        {"a/b.flac/", file},
        {"a\\b.flac", file},
        {"...", (music / "...").native()},
        {".hidden", (music / ".hidden").native()},
        {"", "invalid relative media path"},
        {"../x.flac", "invalid relative media path"},
        {"a/../b.flac", "invalid relative media path"},
        {"a/b.flac/..", "invalid relative media path"},
        {"./a/b.flac", "invalid relative media path"},
        {"/a/b.flac", "invalid relative media path"},
        {"\\a.flac", "invalid relative media path"},
        {"\\\\server\\share\\a.flac", "invalid relative media path"},
        {"C:a.flac", "invalid relative media path"},
        {"a", "media path escapes library"}, // a folder
    };
    for (const auto& c : cases) {
        const auto outcome = resolve(music, c.relative);
        EXPECT_EQ(outcome.path.empty() ? outcome.error : outcome.path, c.expected) << c.relative;
        if (!outcome.error.empty()) {
            EXPECT_EQ(outcome.code, EACCES) << c.relative;
        }
    }
    // The root is compared once canonical: a trailing separator or a link to it changes nothing.
    EXPECT_EQ(resolve(music.native() + "/", "a/b.flac").path, file);
    fs::create_directory_symlink(music, dir.path / "via-link");
    EXPECT_EQ(resolve(dir.path / "via-link", "a/b.flac").path, file);
}

TEST(MediaPaths, SystemFailuresPassUnchanged) {
    TempDir dir;
    touch(dir.path / "Music" / "a.flac");
    const auto missing = resolve(dir.path / "Music", "gone.flac");
    EXPECT_EQ(missing.code, ENOENT);
    EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
    EXPECT_EQ(resolve(dir.path / "Nowhere", "a.flac").code, ENOENT);
    ASSERT_EQ(::mkfifo((dir.path / "Music" / "pipe.flac").c_str(), 0600), 0);
    EXPECT_EQ(resolve(dir.path / "Music", "pipe.flac").error, "media path escapes library");
}

TEST(MediaPaths, LinksPassOnlyIntoLinkRootsOutsideOtherLibraries) {
    TempDir dir;
    const auto music = dir.path / "Music";
    const auto outside = dir.path / "Outside";
    const auto other = outside / "OtherLibrary";
    touch(music / "own.flac");
    touch(outside / "target.flac");
    touch(other / "theirs.flac");
    touch(dir.path / "Music2" / "near.flac");
    fs::create_symlink(outside / "target.flac", music / "file-link.flac");
    fs::create_directory_symlink(outside, music / "folder-link");
    fs::create_symlink(music / "own.flac", music / "inner-link.flac");
    fs::create_symlink(other / "theirs.flac", music / "other-link.flac");
    fs::create_symlink(dir.path / "Music2" / "near.flac", music / "sibling-link.flac");
    fs::create_symlink(outside / "missing.flac", music / "dangling.flac");
    const std::vector<fs::path> roots{outside};
    const std::vector<fs::path> others{other, dir.path / "no-such-library"};
    const std::string target = (outside / "target.flac").native();
    const struct {
        std::string_view relative;
        std::vector<fs::path> link_roots;
        bool follow;
        std::string expected;
    } cases[] = {
        {"file-link.flac", roots, true, target},
        {"folder-link/target.flac", roots, true, target},
        {"file-link.flac", roots, false, "symlink media path rejected"},
        {"folder-link/target.flac", {}, true, "symlink media path rejected"},
        // A link that stays in its own library still needs a link root over its target.
        {"inner-link.flac", roots, false, "symlink media path rejected"},
        {"inner-link.flac", roots, true, "media path escapes library"},
        {"other-link.flac", roots, true, "media path escapes library"},
        {"sibling-link.flac", {music}, true, "media path escapes library"},
        // A link root that does not exist lets nothing through.
        {"file-link.flac", {dir.path / "absent"}, true, "media path escapes library"},
        {"dangling.flac", roots, true, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        const auto outcome = resolve(music, c.relative, c.link_roots, c.follow, others);
        EXPECT_EQ(outcome.path.empty() ? outcome.error : outcome.path, c.expected) << c.relative;
    }
}

// The one-step open reaches exactly the file a resolution without links answers, and leaves
// every link, refusal and failure to the resolution.
TEST(MediaPaths, TheOneStepOpenReachesOnlyWhatAPlainResolutionAnswers) {
    TempDir dir;
    const auto music = dir.path / "Music";
    const auto outside = dir.path / "Outside";
    touch(music / "a" / "b.flac");
    touch(music / ".hidden");
    touch(outside / "target.flac");
    touch(dir.path / "x.flac");
    fs::create_symlink(outside / "target.flac", music / "file-link.flac");
    fs::create_directory_symlink(outside, music / "folder-link");
    fs::create_directory_symlink(music / "a", music / "inner-folder");
    fs::create_directory_symlink("a", music / "inner-relative");
    fs::create_symlink("b.flac", music / "a" / "relative-file.flac");
    ASSERT_EQ(::mkfifo((music / "pipe.flac").c_str(), 0600), 0);
    fs::create_directory_symlink(music, dir.path / "via-link");
    const std::vector<fs::path> roots{outside};
    const struct {
        fs::path root;
        std::string_view relative;
        bool opened; // a regular file, the one the resolution answers
    } cases[] = {
        {music, "a/b.flac", true},
        {music, "a//b.flac", true},
        {music, "a/./b.flac", true},
        {music, "a\\b.flac", true},
        {music, "a/b.flac/", true},
        {music, ".hidden", true},
        {dir.path / "via-link", "a/b.flac", false}, // a root's own link is the resolution's
        {music.native() + "/", "a/b.flac", true},
        {music, "../x.flac", false},
        {music, "a/../b.flac", false},
        {music, "./a/b.flac", false},
        {music, "/a/b.flac", false},
        {music, "", false},
        {music, "a", false},         // a folder
        {music, "pipe.flac", false}, // not a regular file, and the open does not wait for it
        {music, "gone.flac", false},
        {dir.path / "Nowhere", "a/b.flac", false},
        // Links are the resolution's to judge, even where it lets them through.
        {music, "file-link.flac", false},
        {music, "folder-link/target.flac", false},
        {music, "inner-folder/b.flac", false},
        {music, "inner-relative/b.flac", false}, // a link that stays inside is a link too
        {music, "a/relative-file.flac", false},
    };
    for (const auto& c : cases) {
        std::string opened_name;
        const int fd = open_plain_media_file(c.root, c.relative, opened_name);
        struct stat opened {};
        const bool regular = fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
        if (fd >= 0) {
            ::close(fd);
        }
        EXPECT_EQ(regular, c.opened) << c.root << " " << c.relative;
        const auto plain = resolve(c.root, c.relative);
        if (regular) {
            ASSERT_FALSE(plain.path.empty()) << c.relative << ": " << plain.error;
            struct stat resolved {};
            ASSERT_EQ(::stat(plain.path.c_str(), &resolved), 0);
            EXPECT_EQ(opened.st_ino, resolved.st_ino) << c.relative;
            EXPECT_EQ(opened.st_dev, resolved.st_dev) << c.relative;
        } else {
            // What the open leaves is refused by a resolution without links, or crosses a link.
            const auto linked = resolve(c.root, c.relative, roots, true);
            EXPECT_TRUE(plain.path.empty() || !linked.path.empty()) << c.relative;
        }
    }
}

} // namespace
} // namespace tarnwick::media
