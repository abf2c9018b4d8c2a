#include "quality/spectrogram.hpp"

#include "core/support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace tarnwick::quality {
namespace {

using namespace std::chrono_literals;

// Worked out apart: printf '%s|%s|true' <64 b> <filter> | sha256sum | cut -c1-32.
TEST(Spectrogram, EntityTagOfTheHashTheDrawingAndTheFormat) {
    const std::string hash(64, 'b');
    EXPECT_EQ(spectrogram_etag(hash, true), "\"8a8a42afeddc6d2f081d8c2f77edff35\"");
    EXPECT_EQ(spectrogram_etag(hash, false), "\"84c3e8ff48bd643e99514fafc305bb5f\"");
    EXPECT_NE(spectrogram_etag(std::string(64, 'c'), true), spectrogram_etag(hash, true));
}

TEST(Spectrogram, IfNoneMatchPieces) {
    const std::string tag = "\"0123456789abcdef0123456789abcdef\"";
    struct Row {
        std::string header;
        bool matches;
    };
    const std::vector<Row> rows = {
        {tag, true},
        {"W/" + tag, true},
        {"W/W/" + tag, true},
        {"\"other\", " + tag, true},
        {"  " + tag + "  ,\"other\"", true},
        {"0123456789abcdef0123456789abcdef", false}, // without its quotes
        {"*", false},
        {"", false},
        {"w/" + tag, false},
        {tag + "x", false},
        {"\"other\",", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(etag_matches(row.header, tag), row.matches) << row.header;
    }
}

class Drawing : public ::testing::Test {
protected:
    std::filesystem::path script(const std::string& body) {
        const auto path = dir / "ffmpeg";
        test::write_file(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // The sleeps below run for 30.<this process's id> s, so a sleeper of another run of these
    // tests on the same machine (another build's suite) is not taken for one left by this one;
    // the bracket keeps the asking shell's own command line from matching.
    const std::string sleep_command = "exec sleep 30." + std::to_string(::getpid());
    bool sleeper_running() const {
        return std::system(("pgrep -f '^sleep 30[.]" + std::to_string(::getpid()) + "$' >/dev/null")
                               .c_str()) == 0;
    }
    test::TempDir dir;
};

TEST_F(Drawing, ArgumentsAndFormatsFollowTheFlag) {
    const auto args_file = dir / "args";
    const auto ffmpeg =
        script("printf '%s\\n' \"$@\" > " + test::quote(args_file) + "; printf 'RIFF0000WEBPVP8 '");
    const auto webp = render_spectrogram(ffmpeg, "/music/a b.flac", true, 60s);
    ASSERT_TRUE(webp);
    EXPECT_EQ(webp->bytes, "RIFF0000WEBPVP8 ");
    EXPECT_EQ(webp->content_type, "image/webp");
    EXPECT_EQ(test::read_file(args_file),
              "-nostdin\n-hide_banner\n-loglevel\nerror\n-threads\n1\n-protocol_whitelist\nfile\n"
              "-i\n/music/a b.flac\n-filter_complex\n"
              "[0:a:0]showspectrumpic=s=1024x512:legend=0:scale=log\n-frames:v\n1\n"
              "-c:v\nlibwebp\n-quality\n70\n-f\nwebp\npipe:1\n");
    const auto jpeg = render_spectrogram(ffmpeg, "/music/a.flac", false, 60s);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->content_type, "image/jpeg");
    EXPECT_TRUE(
        test::read_file(args_file).ends_with("-c:v\nmjpeg\n-q:v\n4\n-f\nimage2pipe\npipe:1\n"));
}

TEST_F(Drawing, FailuresDrawNothingAndLeaveNoProcess) {
    struct Row {
        std::string name;
        std::string body;
        DrawingBounds bounds;
    };
    std::atomic<bool> stop{false};
    const std::vector<Row> rows = {
        {"fails", "printf 'partial'; exit 1", {}},
        {"writes nothing", "exit 0", {}},
        {"passes its time limit", "printf 'x'; " + sleep_command, {}},
        {"passes the request's deadline",
         sleep_command,
         {std::chrono::steady_clock::now() + 300ms, {}, {}}},
        {"stopped", sleep_command, {{}, [&] { return stop.load(); }, {}}},
        // The address-space limit: an allocation past it fails inside the child.
        {"past its memory",
         "exec python3 -c 'import sys; b = bytearray(256 << 20); sys.stdout.write(\"x\")'",
         {{}, {}, std::uint64_t{128} << 20}},
    };
    stop = true;
    for (const auto& row : rows) {
        const auto started = std::chrono::steady_clock::now();
        const auto limit = row.name == "passes its time limit" ? 500ms : 20s;
        EXPECT_FALSE(render_spectrogram(script(row.body), "/music/a.flac", true, limit, row.bounds))
            << row.name;
        // Well short of the children's 30 s sleep, so a child waited for rather than stopped
        // fails, and long enough for a loaded machine to start and stop one.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 25s) << row.name;
    }
    EXPECT_FALSE(sleeper_running());
    // The same allocation under the default (none) succeeds, so the refusal above was the limit.
    EXPECT_TRUE(render_spectrogram(
        script("exec python3 -c 'import sys; b = bytearray(256 << 20); sys.stdout.write(\"x\")'"),
        "/music/a.flac", true, 60s));
    EXPECT_FALSE(render_spectrogram(dir / "missing-ffmpeg", "/music/a.flac", true, 10s));
}

std::uint32_t riff_size(const std::string& bytes) {
    std::uint32_t size = 0;
    for (int i = 3; i >= 0; --i) {
        size = size << 8 | static_cast<unsigned char>(bytes[4 + i]);
    }
    return size;
}

std::string le32(std::uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// A WebP whose RIFF size a pipe left at zero gets its size from its chunks, and what trails the
// last chunk goes; whole files and other bytes stay as they are.
TEST(Spectrogram, AWebPWithoutItsSizeIsMadeWhole) {
    const std::string chunk = "VP8L" + le32(5) + std::string(5, 'x') + std::string(1, '\0');
    const std::string broken = "RIFF" + le32(0) + "WEBP" + chunk + le32(26);
    std::string repaired = broken;
    repair_webp_size(repaired);
    EXPECT_EQ(repaired.size(), 12 + chunk.size());
    EXPECT_EQ(riff_size(repaired), repaired.size() - 8);
    EXPECT_EQ(repaired.substr(12), chunk);
    for (const std::string& kept :
         {"RIFF" + le32(18) + "WEBP" + chunk, std::string("RIFF0000WEBPVP8 "),
          std::string("\xff\xd8\xff\xe0 a jpeg"),
          "RIFF" + le32(0) + "WEBP" + std::string(4, 'z')}) {
        std::string copy = kept;
        repair_webp_size(copy);
        EXPECT_EQ(copy, kept);
    }
}

// A real FFmpeg draws to a pipe: the picture served is a whole WebP, its RIFF size its length.
TEST_F(Drawing, ARealDrawingIsAWholeWebP) {
    const auto flac = dir / "noise.flac";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i anoisesrc=duration=8:seed=3 -ac 2 "
                           "-c:a flac " +
                           test::quote(flac))
                              .c_str()),
              0);
    const auto webp = render_spectrogram("/usr/bin/ffmpeg", flac, true, 60s);
    ASSERT_TRUE(webp);
    ASSERT_GE(webp->bytes.size(), 20u);
    EXPECT_EQ(webp->bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(riff_size(webp->bytes), webp->bytes.size() - 8);
}

} // namespace
} // namespace tarnwick::quality
