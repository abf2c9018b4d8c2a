#include "library/scan/discovery.hpp"

#include "library/support.hpp"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::library::scan;
using test::relative_paths;
using test::touch;
namespace fs = std::filesystem;

namespace {

using Paths = std::vector<std::string>;

WalkOutcome walk(const fs::path& root, const std::optional<Paths>& scope = std::nullopt) {
    return walk_library(test::walk_input(root), scope);
}

// An MP4 with a real video track, made once for the tests that need one.
const fs::path& video_mp4() {
    static test::TempDir dir;
    static const fs::path path = [] {
        const fs::path out = dir / "video.mp4";
        EXPECT_TRUE(
            test::run("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=32x32:rate=1 "
                      "-frames:v 1 -c:v mpeg4 " +
                      test::quote(out)));
        return out;
    }();
    return path;
}

} // namespace

TEST(Walk, BuiltInNamesAndExtensions) {
    test::TempDir lib;
    for (const char* name :
         {"A/song.MP3", "A/song.Flac", "A/song.aif", "A/song.WV", "A/song.ape", "A/cover.jpg",
          "A/._song.mp3", ".Music/x.mp3", ".tarnwick-managed/up.mp3", "A/.tarnwick-managed/x.mp3",
          "B/System volume information/x.mp3", "B/deep/LOST+FOUND/x.mp3", "@EADIR/x.mp3",
          "B/#Recycle", "noext", "A/.mp3"}) {
        touch(lib / name);
    }
    touch(lib / "B" / ".tarnwick-managed");
    const WalkOutcome out = walk(lib.path());
    EXPECT_EQ(relative_paths(out.audio_files),
              (Paths{".tarnwick-managed/up.mp3", "A/song.Flac", "A/song.MP3", "A/song.aif"}));
    // ._song.mp3, .Music, A/.tarnwick-managed, the system folders, B/#Recycle, A/.mp3,
    // B/.tarnwick-managed as a file.
    EXPECT_EQ(out.excluded, 9u);
    EXPECT_TRUE(out.failures.empty());
    EXPECT_FALSE(out.nothing_missing);
}

TEST(Walk, IgnoreFilesThroughTheTree) {
    test::TempDir lib;
    test::write_file(lib / ".tarnwickignore", "*.flac\n/Podcasts\nLive/\n");
    test::write_file(lib / "Keep" / ".tarnwickignore", "!keep.flac\n");
    test::write_file(lib / "Empty" / ".tarnwickignore", "\xEF\xBB\xBF \n");
    fs::create_directories(lib / "Unusable" / ".tarnwickignore");
    for (const char* name :
         {"a.flac", "a.mp3", "Keep/keep.flac", "Keep/other.flac", "Podcasts/p.mp3",
          "Music/Podcasts/p.mp3", "Band/Live/l.mp3", "Empty/e.mp3", "Unusable/u.mp3"}) {
        touch(lib / name);
    }
    test::LogCapture logs;
    const WalkOutcome out = walk(lib.path());
    EXPECT_EQ(relative_paths(out.audio_files),
              (Paths{"Keep/keep.flac", "Music/Podcasts/p.mp3", "a.mp3"}));
    EXPECT_EQ(out.excluded, 5u); // a.flac, Keep/other.flac, Podcasts, Band/Live, Empty
    ASSERT_EQ(out.failures.size(), 1u);
    EXPECT_EQ(out.failures[0].path, "Unusable");
    EXPECT_EQ(out.failures[0].reason, "its .tarnwickignore is not a regular file");
    EXPECT_EQ(logs.count("left out of the scan by an empty ignore file path=Empty"), 1u);
    EXPECT_EQ(logs.count("a folder in the library could not be used; its tracks are left as they "
                         "are path=Unusable"),
              1u);
}

TEST(Walk, RootIgnoreFile) {
    test::TempDir lib;
    touch(lib / "a.mp3");
    test::write_file(lib / ".tarnwickignore", "\xEF\xBB\xBF\n\n  ");
    EXPECT_EQ(relative_paths(walk(lib.path()).audio_files), (Paths{"a.mp3"}));

    test::write_file(lib / ".tarnwickignore", std::string(65537, '#'));
    try {
        walk(lib.path());
        FAIL() << "a walk with an unusable root ignore file must fail";
    } catch (const WalkError& error) {
        EXPECT_STREQ(error.what(), "the .tarnwickignore at the library root cannot be used: its "
                                   ".tarnwickignore is larger than 64 KiB");
    }
}

TEST(Walk, LinksAreSkippedUnlessFollowed) {
    test::TempDir lib;
    touch(lib / "real" / "a.mp3");
    for (int i = 0; i < 25; ++i) {
        test::symlink(lib / "real", lib / "links" / ("l" + std::to_string(i)));
    }
    test::LogCapture logs;
    const WalkOutcome out = walk(lib.path());
    EXPECT_EQ(relative_paths(out.audio_files), (Paths{"real/a.mp3"}));
    EXPECT_EQ(out.skipped_links, 25u);
    EXPECT_EQ(logs.count("a symbolic link in the library was skipped"), 20u);
    EXPECT_EQ(logs.count("reason=the library does not follow links"), 20u);
    EXPECT_EQ(logs.count("further symbolic links in the library were skipped count=5"), 1u);
}

TEST(Walk, FollowedLinks) {
    test::TempDir top;
    const fs::path lib = top / "lib";
    const fs::path outside = top / "outside";
    const fs::path other = top / "outside" / "other-library";
    touch(lib / "Album" / "a.mp3");
    touch(outside / "b.mp3");
    touch(other / "c.mp3");
    touch(top / "elsewhere" / "d.mp3");
    test::symlink("..", lib / "Album" / "loop");
    test::symlink(lib / "Album" / "a.mp3", lib / "again.mp3"); // the same file a second time
    test::symlink(outside, lib / "into-link-root");
    test::symlink(other, lib / "into-other-library");
    test::symlink(top / "elsewhere", lib / "elsewhere");
    test::symlink(top / "nothing-here", lib / "dangling");

    test::LogCapture logs;
    auto input = test::walk_input(lib, true);
    input.link_roots = library::scan::resolve_link_roots({outside, top / "missing"});
    input.other_roots = {*library::scan::canonical_path(other.native())};
    const WalkOutcome out = walk_library(input, std::nullopt);

    ASSERT_EQ(input.link_roots.size(), 1u);
    EXPECT_EQ(logs.count("a link root does not resolve to a folder"), 1u);
    EXPECT_EQ(relative_paths(out.audio_files), (Paths{"Album/a.mp3", "into-link-root/b.mp3"}));
    EXPECT_EQ(out.audio_files[1].absolute_path,
              *library::scan::canonical_path((outside / "b.mp3").native()));
    EXPECT_EQ(out.skipped_links, 5u);
    EXPECT_EQ(logs.count("path=Album/loop reason=it leads back to a folder above it"), 1u);
    EXPECT_EQ(logs.count("path=into-link-root/other-library reason=its target is outside"), 1u);
    EXPECT_EQ(logs.count("path=into-other-library reason=its target is outside the library"), 1u);
    EXPECT_EQ(logs.count("path=elsewhere reason=its target is outside the library"), 1u);
    EXPECT_EQ(logs.count("path=dangling reason=its target cannot be read"), 1u);
}

TEST(Walk, NamesLinuxCannotCatalogue) {
    test::TempDir lib;
    touch(lib / "N" / "\xff.mp3");
    touch(lib / "N" / "a\\b.mp3");
    touch(lib / "N" / "\xfe\\.flac");
    touch(lib / "N" / "good.mp3");
    touch(lib / "N" / "\xff.txt"); // never catalogued either way
    const WalkOutcome out = walk(lib.path());
    EXPECT_EQ(relative_paths(out.audio_files), (Paths{"N/good.mp3"}));
    ASSERT_EQ(out.failures.size(), 2u);
    std::vector<std::string> reasons;
    for (const auto& failure : out.failures) {
        EXPECT_EQ(failure.path, "N");
        reasons.push_back(failure.reason);
    }
    std::sort(reasons.begin(), reasons.end());
    EXPECT_EQ(reasons, (Paths{"a name in this folder holds a backslash",
                              "a name in this folder is not valid UTF-8"}));
}

// Permissions do not hold back root, so the walk runs as nobody then.
TEST(Walk, UnreadableFolderIsReportedAndTheRestListed) {
    test::TempDir lib;
    fs::permissions(lib.path(), fs::perms::all);
    touch(lib / "open" / "a.mp3");
    touch(lib / "closed" / "b.mp3");
    fs::permissions(lib / "open", fs::perms::all);
    fs::permissions(lib / "open" / "a.mp3", fs::perms::all);
    fs::permissions(lib / "closed", fs::perms::none);

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        std::string report;
        try {
            const WalkOutcome out = walk(lib.path());
            for (const auto& file : out.audio_files) {
                report += "audio " + file.relative_path + "\n";
            }
            for (const auto& failure : out.failures) {
                report += "failure " + failure.path + ": " + failure.reason + "\n";
            }
        } catch (const std::exception& error) {
            report = std::string("error ") + error.what();
        }
        (void)!::write(pipe_fds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::permissions(lib / "closed", fs::perms::all);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(report, "audio open/a.mp3\nfailure closed: folder could not be read\n");
}

TEST(Walk, MusicVideosLeaveTheAudioFiles) {
    test::TempDir lib;
    touch(lib / "A" / "clip.flac");
    fs::copy_file(video_mp4(), lib / "A" / "Clip.mp4");
    touch(lib / "A" / "clips" / "song.mp3");
    touch(lib / "A" / "song.flac");
    fs::copy_file(video_mp4(), lib / "A" / "clips" / "song.mp4");
    touch(lib / "A" / "quiet.flac");
    test::write_file(lib / "A" / "quiet.mp4", "not a movie"); // no video track: a track
    fs::copy_file(video_mp4(), lib / "A" / "solo.mp4");       // no audio beside it: a track
    fs::copy_file(video_mp4(), lib / "top.mp4");
    touch(lib / "top.flac"); // at the root: never a candidate
    fs::copy_file(video_mp4(), lib / "A" / "film.mkv");

    const WalkOutcome out = walk(lib.path());
    EXPECT_EQ(relative_paths(out.audio_files),
              (Paths{"A/clip.flac", "A/clips/song.mp3", "A/quiet.flac", "A/quiet.mp4", "A/solo.mp4",
                     "A/song.flac", "top.flac", "top.mp4"}));
    EXPECT_EQ(relative_paths(out.video_files),
              (Paths{"A/Clip.mp4", "A/clips/song.mp4", "A/film.mkv", "A/quiet.mp4", "A/solo.mp4",
                     "top.mp4"}));
}

TEST(Walk, Scopes) {
    test::TempDir lib;
    test::write_file(lib / ".tarnwickignore", "*.ogg\n");
    test::write_file(lib / "Rock" / ".tarnwickignore", "skip/\n");
    for (const char* name : {"Rock/Album/a.mp3", "Rock/Album/b.ogg", "Rock/skip/s.mp3",
                             "Rock/r.mp3", "Jazz/j.mp3", "Pop/p.mp3"}) {
        touch(lib / name);
    }
    test::LogCapture logs;
    // The rules above a scope folder count; a scope naming a file walks its folder; a missing
    // folder gives nothing; a file reached from two scope entries is listed once.
    const WalkOutcome out =
        walk(lib.path(), Paths{"Rock/Album", "Gone/x", "Jazz/j.mp3", "Rock/skip", "Rock/Album"});
    EXPECT_EQ(relative_paths(out.audio_files), (Paths{"Jazz/j.mp3", "Rock/Album/a.mp3"}));
    EXPECT_EQ(out.excluded, 3u); // b.ogg (met twice) and Rock/skip
    EXPECT_TRUE(out.failures.empty());
    EXPECT_EQ(logs.count("WARN"), 0u);
}

// The walk leaves out what Git leaves out with the same files as per-folder ignore files, once
// the built-in names and the extensions are applied to Git's list too.
TEST(Walk, AgreesWithGitOnAGeneratedTree) {
    test::TempDir dir;
    const fs::path lib = dir / "lib";
    const fs::path sample = dir / "sample.flac";
    ASSERT_TRUE(
        test::run("ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=0.1 " + test::quote(sample)));
    test::write_file(lib / ".tarnwickignore", "# root\n*.cue\n/Podcasts\nLive/\n*.MP3\n");
    test::write_file(lib / "Rock" / ".tarnwickignore", "!keep.cue\nBootlegs/\n**/demo*\n");
    test::write_file(lib / "Rock" / "Band" / ".tarnwickignore",
                     "a/**/b.flac\n[0-9]*\n!1-keep.ogg\n");
    test::write_file(lib / "Jazz" / ".tarnwickignore", "\\#hash.flac\nsp\\ .flac\n*.ogg\n");
    const std::vector<std::string> names{"top.flac",
                                         "top.cue.flac",
                                         "Podcasts/p.mp3",
                                         "Podcasts/p.flac",
                                         "Music/Podcasts/p.flac",
                                         "Live/l.flac",
                                         "Rock/Live/x.flac",
                                         "Rock/keep.cue",
                                         "Rock/Bootlegs/b.flac",
                                         "Rock/demo1.flac",
                                         "Rock/x/demo2.flac",
                                         "Rock/Band/a/b.flac",
                                         "Rock/Band/a/c/d/b.flac",
                                         "Rock/Band/a/c/d/e.flac",
                                         "Rock/Band/01.flac",
                                         "Rock/Band/1-keep.ogg",
                                         "Rock/Band/x.ogg",
                                         "Jazz/#hash.flac",
                                         "Jazz/sp .flac",
                                         "Jazz/sp.flac",
                                         "Jazz/j.ogg",
                                         "Jazz/j.opus",
                                         "Jazz/J.MP3",
                                         "Jazz/j.mp3",
                                         ".hidden/h.flac",
                                         "Rock/.h.flac",
                                         "@eaDir/e.flac",
                                         "Rock/#snapshot/s.flac",
                                         ".tarnwick-managed/u.flac",
                                         "Rock/.tarnwick-managed/u.flac",
                                         "x.wv",
                                         "cover.jpg"};
    for (const auto& name : names) {
        fs::create_directories((lib / name).parent_path());
        fs::copy_file(sample, lib / name);
    }
    const WalkOutcome out = walk(lib);

    ASSERT_TRUE(test::run("git init -q " + test::quote(lib)));
    const std::string listed = test::capture("cd " + test::quote(lib) +
                                             " && git ls-files -o -z --exclude-per-directory="
                                             ".tarnwickignore");
    Paths from_git;
    for (std::size_t start = 0; start < listed.size();) {
        const std::size_t end = listed.find('\0', start);
        const std::string path = listed.substr(start, end - start);
        start = end + 1;
        bool left_out = !is_audio_name(fs::path(path).filename().native());
        std::size_t depth = 0;
        for (const auto& part : fs::path(path).parent_path()) {
            left_out = left_out || is_left_out_name(part.native(), ++depth, true);
        }
        left_out =
            left_out || is_left_out_name(fs::path(path).filename().native(), depth + 1, false);
        if (!left_out) {
            from_git.push_back(path);
        }
    }
    std::sort(from_git.begin(), from_git.end());
    EXPECT_EQ(relative_paths(out.audio_files), from_git);
    EXPECT_GE(out.audio_files.size(), 8u);
}

// A file's sidecar signature is formed without a look at the disk only when nothing in its
// folder could be a sidecar on any file system: no entry, kept or left out, file or folder,
// ends in ".lrc" or ".txt" in any case. Followed links never count (the file lies elsewhere).
TEST(Walk, FilesWithNoPossibleSidecarBesideThem) {
    test::TempDir lib;
    for (const char* name :
         {"plain/a.mp3", "plain/b.flac", "plain/cover.jpg", "lrc/a.mp3", "lrc/b.lrc", "upper/a.mp3",
          "upper/A.TXT", "ignored/a.mp3", "ignored/other.txt", "folder/a.mp3", "folder/a.lrc/x",
          "plain/deeper/c.mp3", "plain/deeper/c.txt", "short/a.mp3", "short/.txt"}) {
        touch(lib / name);
    }
    test::write_file(lib / "ignored" / ".tarnwickignore", "*.txt\n");
    const auto flags = [](const WalkOutcome& out) {
        std::vector<std::string> seen;
        for (const auto& file : out.audio_files) {
            seen.push_back(file.relative_path + (file.no_sidecars_beside ? " none" : " maybe"));
        }
        return seen;
    };
    EXPECT_EQ(flags(walk(lib.path())),
              (Paths{"folder/a.mp3 maybe", "ignored/a.mp3 maybe", "lrc/a.mp3 maybe",
                     "plain/a.mp3 none", "plain/b.flac none", "plain/deeper/c.mp3 maybe",
                     "short/a.mp3 none", "upper/a.mp3 maybe"}));
    EXPECT_EQ(flags(walk_library(test::walk_input(lib.path(), true), std::nullopt)),
              (Paths{"folder/a.mp3 maybe", "ignored/a.mp3 maybe", "lrc/a.mp3 maybe",
                     "plain/a.mp3 maybe", "plain/b.flac maybe", "plain/deeper/c.mp3 maybe",
                     "short/a.mp3 maybe", "upper/a.mp3 maybe"}));
}
