#include "media/tools.hpp"
#include "util/child_process.hpp"
#include "util/start_error.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

namespace tarnwick::media {
namespace {

struct ToolsDir {
    std::filesystem::path path;
    ToolsDir() {
        char pattern[] = "/tmp/tw-tools-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~ToolsDir() { std::filesystem::remove_all(path); }

    // A small shell script standing in for a tool.
    std::filesystem::path script(const std::string& name, const std::string& body) const {
        const auto file = path / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        return file;
    }
};

std::string start_error_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const util::StartError& e) {
        return e.message();
    }
    return "<no error>";
}

TEST(ProbeTool, RealFfmpegGivesAStableDecoderIdentity) {
    const auto first = probe_tool("ffmpeg", "ffmpeg");
    EXPECT_NE(first.find("ffmpeg version"), std::string::npos);
    const auto identity = decoder_identity(first);
    ASSERT_EQ(identity.size(), 64u);
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(decoder_identity(probe_tool("ffmpeg", "ffmpeg")), identity);
    EXPECT_NE(decoder_identity(first + " "), identity);
    EXPECT_NO_THROW(probe_tool("ffprobe", "ffprobe"));
}

TEST(ProbeTool, FailuresNameTheToolPathAndCause) {
    ToolsDir dir;
    const auto missing = dir.path / "no-ffmpeg";
    EXPECT_EQ(start_error_text([&] { probe_tool("ffmpeg", missing); }),
              "ffmpeg is required at " + missing.string() +
                  ": No such file or directory (os error 2)");
    const auto failing = dir.script("ffprobe", "echo output; exit 3");
    EXPECT_EQ(start_error_text([&] { probe_tool("ffprobe", failing); }),
              "ffprobe check failed at " + failing.string() + " with exit status: 3");
    const auto slow = dir.script("slow", "exec sleep 30");
    EXPECT_EQ(start_error_text([&] { probe_tool("ffmpeg", slow, std::chrono::milliseconds(200)); }),
              "ffmpeg check timed out: " + slow.string());
}

TEST(FfmpegHasWebp, ReadsTheEncoderListing) {
    ToolsDir dir;
    struct Case {
        const char* what;
        std::string body;
        bool want;
    };
    const Case cases[] = {
        {"listed", "printf 'Encoders:\\n V....D libx264  H.264\\r\\n V....D libwebp  WebP\\n'",
         true},
        {"absent", "printf ' V....D libx264  H.264\\n V....D libwebp_anim  WebP\\n'", false},
        {"first word", "printf 'libwebp V....D\\n'", false},
        {"failing run", "printf ' V....D libwebp  WebP\\n'; exit 1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ffmpeg_has_webp(dir.script("ffmpeg", c.body)), c.want) << c.what;
    }
    EXPECT_FALSE(ffmpeg_has_webp(dir.path / "missing"));
}

TEST(OpenTools, CreatesTheCacheFolderAndClampsTheLimit) {
    ToolsDir dir;
    config::Config config;
    config.ffmpeg_path = "ffmpeg";
    config.ffprobe_path = "ffprobe";
    config.transcode_cache_dir = dir.path / "data" / "transcode-cache";
    config.transcode_global_limit = ~std::uint64_t{0};
    const auto tools = open_tools(config);
    EXPECT_TRUE(std::filesystem::is_directory(config.transcode_cache_dir));
    EXPECT_EQ(tools->transcode_permits.capacity(), util::Semaphore::max_permits);
    EXPECT_EQ(tools->decoder_identity.size(), 64u);

    std::ofstream(dir.path / "file") << "x";
    config.transcode_cache_dir = dir.path / "file" / "cache";
    EXPECT_EQ(start_error_text([&] { open_tools(config); }),
              "cannot create transcode cache " + config.transcode_cache_dir.string() +
                  ": Not a directory (os error 20)");
}

TEST(CheckedTools, TheNoteIsReadOnlyForTheSameTwoFilesUnchanged) {
    ToolsDir dir;
    config::Config config;
    config.data_dir = dir.path;
    config.ffmpeg_path = dir.script("ffmpeg", "echo one");
    config.ffprobe_path = "ffprobe"; // looked up on PATH
    const auto files = tool_files(config);
    ASSERT_TRUE(files);
    EXPECT_NE(files->find(*util::find_program("ffprobe")), std::string::npos) << *files;
    EXPECT_FALSE(read_checked_tools(config, *files)); // no note yet
    const CheckedTools found{std::string(64, 'c'), true};
    note_checked_tools(config, *files, found);
    const auto read = read_checked_tools(config, *files);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->decoder_identity, found.decoder_identity);
    EXPECT_TRUE(read->webp);
    note_checked_tools(config, *files, {std::string(64, 'd'), false});
    EXPECT_FALSE(read_checked_tools(config, *files)->webp);

    // The loader's variables as the test binary found them, put back however the test ends.
    struct KeptVariable {
        const char* name;
        std::optional<std::string> value;
        explicit KeptVariable(const char* n) : name(n) {
            if (const char* v = std::getenv(n)) {
                value = v;
            }
        }
        ~KeptVariable() {
            if (value) {
                ::setenv(name, value->c_str(), 1);
            } else {
                ::unsetenv(name);
            }
        }
    };
    const KeptVariable library_path("LD_LIBRARY_PATH");
    const KeptVariable preload("LD_PRELOAD");

    // Each change below makes the note another files' note, or no note at all.
    const auto note = dir.path / checked_tools_file;
    const auto note_text = [&] {
        std::ifstream in(note);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& kept)> change;
    };
    int rewrites = 0;
    const Case cases[] = {
        {"the script rewritten",
         [&](const std::string&) {
             dir.script("ffmpeg", "echo " + std::string(static_cast<std::size_t>(++rewrites), 'x'));
         }},
        {"the script touched",
         [&](const std::string&) {
             const auto at = std::filesystem::last_write_time(config.ffmpeg_path);
             std::filesystem::last_write_time(config.ffmpeg_path, at + std::chrono::seconds(1));
         }},
        {"the script replaced by a copy",
         [&](const std::string&) {
             const auto copy = dir.path / "copy";
             std::filesystem::copy_file(config.ffmpeg_path, copy);
             std::filesystem::rename(copy, config.ffmpeg_path);
         }},
        {"another configured name",
         [&](const std::string&) { config.ffprobe_path = *util::find_program("ffprobe"); }},
        {"a truncated note",
         [&](const std::string& kept) { std::ofstream(note) << kept.substr(0, kept.size() - 3); }},
        {"an identity that is not hex",
         [&](const std::string& kept) {
             std::ofstream(note) << kept.substr(0, kept.size() - 67) << std::string(64, 'x')
                                 << "\n0\n";
         }},
        {"another layout",
         [&](const std::string& kept) {
             std::ofstream(note) << "tarnwick tools check 0" << kept.substr(22);
         }},
        // What the loader would load for the tools: another library folder or a preloaded one.
        {"another library path",
         [&](const std::string&) { ::setenv("LD_LIBRARY_PATH", (dir.path / "lib").c_str(), 1); }},
        {"a preloaded library",
         [&](const std::string&) { ::setenv("LD_PRELOAD", (dir.path / "x.so").c_str(), 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        config.ffprobe_path = "ffprobe";
        const auto before = tool_files(config);
        ASSERT_TRUE(before);
        note_checked_tools(config, *before, found);
        ASSERT_TRUE(read_checked_tools(config, *before));
        c.change(note_text());
        const auto now = tool_files(config);
        ASSERT_TRUE(now);
        EXPECT_FALSE(read_checked_tools(config, *now));
    }
    config.ffmpeg_path = dir.path / "missing";
    EXPECT_FALSE(tool_files(config));
}

TEST(OpenTools, ACheckedFindingIsTakenWithoutRunningTheTools) {
    ToolsDir dir;
    config::Config config;
    config.ffmpeg_path = dir.script("ffmpeg", "exit 1"); // a check would fail
    config.ffprobe_path = "ffprobe";
    config.transcode_cache_dir = dir.path / "data" / "transcode-cache";
    EXPECT_EQ(start_error_text([&] { open_tools(config); }),
              "ffmpeg check failed at " + config.ffmpeg_path.string() + " with exit status: 1");
    const auto tools = open_tools(config, CheckedTools{std::string(64, 'e'), false});
    EXPECT_EQ(tools->decoder_identity, std::string(64, 'e'));
    EXPECT_TRUE(tools->available);
}

} // namespace
} // namespace tarnwick::media
