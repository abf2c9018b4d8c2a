#include "media/tools.hpp"
#include "util/start_error.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarnwick::media {
namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/tw-tools-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }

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
    TempDir dir;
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
    TempDir dir;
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
    TempDir dir;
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

} // namespace
} // namespace tarnwick::media
