#include "library/scan/ignore_file.hpp"

#include "library/support.hpp"

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::library::scan;
namespace fs = std::filesystem;

namespace {

// One pattern line, one path relative to the folder of the ignore file, whether the path is a
// folder, and whether Git leaves it out.
struct MatchCase {
    std::string pattern;
    std::string path;
    bool folder;
    bool ignored;
    bool git_differs = false; // Git never matches an unclosed "["; we read it as a character
};

const std::vector<MatchCase> match_cases{
    {"*.cue", "a.cue", false, true},
    {"*.cue", "Disc 1/deep/b.cue", false, true},
    {"*.cue", "a.cuex", false, false},
    {"/Podcasts", "Podcasts", true, true},
    {"/Podcasts", "Music/Podcasts", true, false},
    {"Live/", "Live", true, true},
    {"Live/", "Band/Live", true, true},
    {"Live/", "Live", false, false},
    {"**/x", "x", false, true},
    {"**/x", "a/b/x", false, true},
    {"**/x", "a/xx", false, false},
    {"a/**/b", "a/b", false, true},
    {"a/**/b", "a/1/2/b", false, true},
    {"a/**/b", "a/1/2/xb", false, false},
    {"a/**", "a/1/2", false, true},
    {"\\#x", "#x", false, true},
    {"x\\ ", "x ", false, true},
    {"x\\ ", "x", false, false},
    {"x  ", "x", false, true},
    {"[a-c]*", "banana.mp3", false, true},
    {"[a-c]*", "dune.mp3", false, false},
    {"[!a-c]*", "dune.mp3", false, true},
    {"[[:digit:]]?.mp3", "1a.mp3", false, true},
    {"*.MP3", "song.mp3", false, false},
    {"a?c", "abc", false, true},
    {"a?c", "a/c", false, false},
    {"a*c", "a/c", false, false},
    {"[ab", "[ab", false, true, true},
    {"x[", "x[", false, true, true},
    {"**", "any/thing", false, true},
    {"d/*.mp3", "d/e/f.mp3", false, false},
    {"d/*.mp3", "d/f.mp3", false, true},
    {"f\\*", "f*", false, true},
    {"f\\*", "fx", false, false},
};

RuleMap rules_at(const std::string& folder, std::string_view text) {
    IgnoreFile file = parse_ignore_text(text, false);
    RuleMap map;
    if (file.kind == IgnoreFile::Kind::Rules) {
        map.emplace(folder, std::move(file.rules));
    }
    return map;
}

} // namespace

TEST(IgnorePatterns, MatchAsGitDoes) {
    for (const auto& c : match_cases) {
        const RuleMap map = rules_at("/lib", c.pattern + "\n");
        EXPECT_EQ(is_ignored(map, "/lib", "/lib/" + c.path, c.folder), c.ignored)
            << "pattern " << c.pattern << " path " << c.path;
    }
}

// The table above is Git's behaviour, not a restatement of ours: Git is asked the same questions.
TEST(IgnorePatterns, TableAgreesWithGitCheckIgnore) {
    test::TempDir dir;
    ASSERT_TRUE(test::run("git init -q " + test::quote(dir.path())));
    for (const auto& c : match_cases) {
        if (c.git_differs) {
            continue;
        }
        fs::remove_all(dir / "t");
        const std::string target = "t/" + c.path;
        if (c.folder) {
            fs::create_directories(dir / target);
        } else {
            test::touch(dir / target);
        }
        test::write_file(dir / "t" / ".gitignore", c.pattern + "\n");
        const bool git_ignores =
            test::run("cd " + test::quote(dir.path()) + " && git check-ignore -q --no-index " +
                      test::quote(target + (c.folder ? "/" : "")));
        EXPECT_EQ(git_ignores, c.ignored) << "pattern " << c.pattern << " path " << c.path;
    }
}

TEST(IgnorePatterns, NearestFileDecidesAndLastPatternInIt) {
    RuleMap map = rules_at("/lib", "*.flac\n");
    map.merge(rules_at("/lib/Keep", "!keep.flac\n"));
    map.merge(rules_at("/lib/Order", "!*.mp3\n*.mp3\n"));
    EXPECT_TRUE(is_ignored(map, "/lib", "/lib/a.flac", false));
    EXPECT_TRUE(is_ignored(map, "/lib", "/lib/Keep/other.flac", false));
    EXPECT_FALSE(is_ignored(map, "/lib", "/lib/Keep/keep.flac", false));
    EXPECT_FALSE(is_ignored(map, "/lib", "/lib/Keep/sub/keep.flac", false));
    EXPECT_TRUE(is_ignored(map, "/lib", "/lib/Order/x.mp3", false));
    // Rules above the library root are never consulted.
    map.merge(rules_at("/", "*\n"));
    EXPECT_FALSE(is_ignored(map, "/lib", "/lib/x.mp3", false));
}

TEST(IgnoreFiles, TextRules) {
    // A byte order mark, CRLF line ends and a line that is not UTF-8 beside working lines.
    IgnoreFile file = parse_ignore_text("\xEF\xBB\xBF\xEF\xBB\xBF*.cue\r\nbad\xFF\r\n*.log", false);
    ASSERT_EQ(file.kind, IgnoreFile::Kind::Rules);
    RuleMap map;
    map.emplace("/l", std::move(file.rules));
    EXPECT_TRUE(is_ignored(map, "/l", "/l/a.cue", false));
    EXPECT_TRUE(is_ignored(map, "/l", "/l/a.log", false));
    EXPECT_TRUE(is_ignored(map, "/l", "/l/bad\xFF", false)); // read as U+FFFD on both sides
    EXPECT_FALSE(is_ignored(map, "/l", "/l/bad", false));

    EXPECT_EQ(parse_ignore_text("\xEF\xBB\xBF\n  \n\t", false).kind, IgnoreFile::Kind::Empty);
    EXPECT_EQ(parse_ignore_text("\xEF\xBB\xBF\n  \n\t", true).kind, IgnoreFile::Kind::Absent);
    EXPECT_EQ(parse_ignore_text("", true).kind, IgnoreFile::Kind::Absent);
    EXPECT_EQ(parse_ignore_text("# only a comment", false).kind, IgnoreFile::Kind::Rules);
    for (const std::string bad : {"[z-a]", "x\\", "[[:nothing:]]"}) {
        const IgnoreFile unusable = parse_ignore_text("ok\n" + bad + "\n", false);
        EXPECT_EQ(unusable.kind, IgnoreFile::Kind::Unusable) << bad;
        EXPECT_EQ(unusable.reason, "its .tarnwickignore holds a pattern that cannot be read");
    }
}

TEST(IgnoreFiles, ReadingFromTheDisk) {
    test::TempDir dir;
    const auto reason_in = [&](const std::string& folder) {
        const IgnoreFile file = read_ignore_file(dir / folder, false);
        return file.kind == IgnoreFile::Kind::Unusable ? file.reason : std::string("usable");
    };
    fs::create_directories(dir / "none");
    EXPECT_EQ(read_ignore_file(dir / "none", false).kind, IgnoreFile::Kind::Absent);

    test::write_file(dir / "exact" / ".tarnwickignore", std::string(65535, '#') + "\n");
    EXPECT_EQ(read_ignore_file(dir / "exact", false).kind, IgnoreFile::Kind::Rules);
    test::write_file(dir / "large" / ".tarnwickignore", std::string(65536, '#') + "\n");
    EXPECT_EQ(reason_in("large"), "its .tarnwickignore is larger than 64 KiB");

    fs::create_directories(dir / "folder" / ".tarnwickignore");
    EXPECT_EQ(reason_in("folder"), "its .tarnwickignore is not a regular file");
    test::write_file(dir / "target", "*.mp3\n");
    test::symlink(dir / "target", dir / "link" / ".tarnwickignore");
    EXPECT_EQ(reason_in("link"), "its .tarnwickignore is not a regular file");
    fs::create_directories(dir / "pipe");
    ASSERT_EQ(::mkfifo((dir / "pipe" / ".tarnwickignore").c_str(), 0644), 0);
    EXPECT_EQ(reason_in("pipe"), "its .tarnwickignore is not a regular file");
}
