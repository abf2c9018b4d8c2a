#include "media/file_answers.hpp"
#include "media/stream.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <unistd.h>

#include "http/body.hpp"
#include "util/logging.hpp"

namespace tarnwick::media {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<std::pair<std::string, std::string>> header_list(const http::Response& response) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : response.headers.entries()) {
        out.emplace_back(entry.name, entry.value);
    }
    return out;
}

// The status of what serving answers, a MediaError's included.
int status_of(const std::function<http::Response()>& serve) {
    try {
        return serve().status;
    } catch (const MediaError& e) {
        return e.into_response().status;
    }
}

std::vector<std::string> warnings;
void capture(std::string_view line, void*) {
    warnings.emplace_back(line);
}

TEST(FileAnswers, WholeFilesRangesAndRefusalsWithTheirHeadersInOrder) {
    TempDir dir;
    const auto file = dir.path / "song.flac";
    std::ofstream(file) << std::string(1000, 'x');
    auto whole = serve_file(file, "audio/flac", std::nullopt);
    EXPECT_EQ(whole.status, 200);
    ASSERT_EQ(whole.kind, http::Response::Kind::File);
    EXPECT_EQ(whole.file->offset(), 0u);
    EXPECT_EQ(whole.file->length(), 1000u);
    EXPECT_EQ(header_list(whole), (std::vector<std::pair<std::string, std::string>>{
                                      {"content-type", "audio/flac"},
                                      {"content-length", "1000"},
                                      {"accept-ranges", "bytes"},
                                      {"cache-control", "private, no-store"}}));
    auto part = serve_file(file, "audio/flac", "bytes=500-2000");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.file->offset(), 500u);
    EXPECT_EQ(part.file->length(), 500u);
    EXPECT_EQ(header_list(part), (std::vector<std::pair<std::string, std::string>>{
                                     {"content-type", "audio/flac"},
                                     {"content-length", "500"},
                                     {"accept-ranges", "bytes"},
                                     {"cache-control", "private, no-store"},
                                     {"content-range", "bytes 500-999/1000"}}));
    try {
        serve_file(file, "audio/flac", "bytes=0-1,5-6");
        ADD_FAILURE() << "a list of ranges was served";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.kind(), MediaError::Kind::RangeNotSatisfiable);
        EXPECT_EQ(e.size(), 1000u);
    }

    const auto empty = dir.path / "empty.flac";
    std::ofstream{empty};
    const auto nothing = serve_file(empty, "audio/flac", std::nullopt);
    EXPECT_EQ(nothing.status, 200);
    EXPECT_EQ(nothing.file->length(), 0u);
    try {
        serve_file(empty, "audio/flac", "bytes=0-");
        ADD_FAILURE() << "a range of an empty file was served";
    } catch (const MediaError& e) {
        EXPECT_EQ(e.size(), 0u);
    }
    EXPECT_EQ(status_of([&] { return serve_file(dir.path / "gone.flac", "audio/flac", {}); }), 404);
    EXPECT_EQ(status_of([&] { return serve_file(dir.path, "audio/flac", {}); }), 404);
}

TEST(ReplayGain, PreferredPairFallbackClampAndPeak) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Gains {
        std::optional<double> track_gain, track_peak, album_gain, album_peak;
    };
    const struct {
        Gains gains;
        ReplayGainMode mode;
        std::optional<std::int32_t> hundredths;
    } cases[] = {
        {{-7.3, 0.9, {}, {}}, ReplayGainMode::Track, -730},
        {{6.0, 0.9, {}, {}}, ReplayGainMode::Track, 92},
        {{25.0, {}, {}, {}}, ReplayGainMode::Track, 1800},
        {{-90.0, {}, {}, {}}, ReplayGainMode::Track, -6000},
        {{-7.3, 0.9, {}, {}}, ReplayGainMode::Album, -730},
        {{-7.3, 0.9, -2.0, {}}, ReplayGainMode::Album, -200},
        {{-7.3, 0.9, nan, {}}, ReplayGainMode::Album, -730},
        {{inf, {}, {}, {}}, ReplayGainMode::Track, std::nullopt},
        {{0.004, {}, {}, {}}, ReplayGainMode::Track, std::nullopt},
        {{0.005, {}, {}, {}}, ReplayGainMode::Track, 1},
        {{-0.005, {}, {}, {}}, ReplayGainMode::Track, -1},
        {{3.0, 0.0, {}, {}}, ReplayGainMode::Track, 300},
        {{-7.3, 0.9, {}, {}}, ReplayGainMode::Off, std::nullopt},
        {{}, ReplayGainMode::Track, std::nullopt},
    };
    for (const auto& c : cases) {
        storage::rows::TrackMediaSource source;
        source.replay_gain_track_gain = c.gains.track_gain;
        source.replay_gain_track_peak = c.gains.track_peak;
        source.replay_gain_album_gain = c.gains.album_gain;
        source.replay_gain_album_peak = c.gains.album_peak;
        EXPECT_EQ(replay_gain_hundredths(source, c.mode), c.hundredths)
            << c.gains.track_gain.value_or(0) << " mode " << int(c.mode);
    }
}

TEST(ServeTrack, AvailabilityPathsAndTheChecksOfEachFormat) {
    TempDir dir;
    std::ofstream(dir.path / "song.flac") << "fLaC";
    storage::rows::TrackMediaSource source;
    source.root_path = dir.path;
    source.relative_path = "song.flac";
    source.is_available = true;
    source.duration_ms = 200000;
    const util::Uuid account = util::Uuid::v4();
    const auto status = [&](const storage::rows::TrackMediaSource& s, TranscodeRequest request,
                            std::optional<std::string_view> range = std::nullopt) {
        return status_of(
            [&] { return serve_track(nullptr, s, request, account, range, ReplayGainMode::Off); });
    };
    const auto raw = serve_track(nullptr, source, {}, account, "bytes=0-1", ReplayGainMode::Track);
    EXPECT_EQ(raw.status, 206);
    EXPECT_EQ(raw.headers.get("content-type"), "audio/flac");
    const struct {
        TranscodeRequest request;
        int status;
    } cases[] = {
        {{json::TranscodeFormat::Raw, 128, 0}, 422},
        {{json::TranscodeFormat::Raw, {}, 1}, 422},
        {{json::TranscodeFormat::Mp3, 31, 0}, 422},
        {{json::TranscodeFormat::Opus, 513, 0}, 422},
        {{json::TranscodeFormat::Aac, {}, 200001}, 422},
        // Past every check: the transcoder's part, not served by this build.
        {{json::TranscodeFormat::Mp3, 32, 0}, 500},
        {{json::TranscodeFormat::Opus, 512, 200000}, 500},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status(source, c.request), c.status)
            << int(c.request.format) << " " << c.request.bitrate.value_or(0) << " "
            << c.request.offset_ms;
    }
    auto negative = source;
    negative.duration_ms = -5;
    EXPECT_EQ(status(negative, {json::TranscodeFormat::Mp3, {}, 1}), 422);
    EXPECT_EQ(status(negative, {json::TranscodeFormat::Mp3, {}, 0}), 500);

    util::install_logging({"warn", false, false}, capture);
    warnings.clear();
    auto unavailable = source;
    unavailable.is_available = false;
    EXPECT_EQ(status(unavailable, {}), 404);
    EXPECT_TRUE(warnings.empty());
    auto escaping = source;
    escaping.relative_path = "../song.flac";
    EXPECT_EQ(status(escaping, {}), 404);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("media path rejected"), std::string::npos);
    EXPECT_NE(warnings[0].find("invalid relative media path"), std::string::npos);
    EXPECT_NE(warnings[0].find("track_id"), std::string::npos);
    util::install_logging({"off", false, false});
}

// The I/O side's answer is the worker's answer for a file a worker resolved before, and every
// change on disk since (no commit in between) is seen: nothing about the file is kept.
TEST(ServeTrack, AtOnceAnswersAreTheWorkersAndSeeEveryChangeOnDisk) {
    TempDir dir;
    fs::create_directories(dir.path / "sub");
    const auto file = dir.path / "sub" / "song.flac";
    std::ofstream(file) << "fLaC-first";
    storage::rows::TrackMediaSource source;
    source.id = util::Uuid::v4();
    source.root_path = dir.path;
    source.relative_path = "sub/song.flac";
    source.is_available = true;
    const util::Uuid account = util::Uuid::v4();
    const auto worker = [&](std::optional<std::string_view> range) {
        return serve_track(nullptr, source, {}, account, range, ReplayGainMode::Off);
    };

    for (const std::optional<std::string_view> range :
         {std::optional<std::string_view>(), std::optional<std::string_view>("bytes=2-5"),
          std::optional<std::string_view>("bytes=-3")}) {
        const auto expected = worker(range);
        const auto at_once = serve_stored_at_once(source, range);
        ASSERT_TRUE(at_once) << range.value_or("whole");
        EXPECT_EQ(at_once->status, expected.status);
        EXPECT_EQ(header_list(*at_once), header_list(expected));
        EXPECT_EQ(at_once->file->offset(), expected.file->offset());
        EXPECT_EQ(at_once->file->length(), expected.file->length());
    }

    util::install_logging({"warn", false, false}, capture);
    warnings.clear();
    const auto moved = dir.path / "moved";
    fs::create_directories(moved);
    const struct {
        const char* change;
        std::function<void()> apply;
        std::optional<std::string> length; // nothing: left to the worker
    } cases[] = {
        {"replaced by a longer file",
         [&] {
             std::ofstream(dir.path / "new.flac") << "fLaC-second-longer";
             fs::rename(dir.path / "new.flac", file);
         },
         "18"},
        {"moved away", [&] { fs::rename(file, moved / "song.flac"); }, std::nullopt},
        {"back", [&] { fs::rename(moved / "song.flac", file); }, "18"},
        {"its folder swapped for a link to a copy",
         [&] {
             fs::rename(dir.path / "sub", dir.path / "real");
             fs::create_directory_symlink(dir.path / "real", dir.path / "sub");
         },
         std::nullopt},
        {"the folder back",
         [&] {
             fs::remove(dir.path / "sub");
             fs::rename(dir.path / "real", dir.path / "sub");
         },
         "18"},
        {"a folder in its place",
         [&] {
             fs::remove(file);
             fs::create_directory(file);
         },
         std::nullopt},
        {"deleted", [&] { fs::remove(file); }, std::nullopt},
    };
    for (const auto& c : cases) {
        c.apply();
        const auto at_once = serve_stored_at_once(source, std::nullopt);
        EXPECT_EQ(at_once.has_value(), c.length.has_value()) << c.change;
        if (at_once && c.length) {
            EXPECT_EQ(at_once->headers.get("content-length"), *c.length) << c.change;
        }
    }
    EXPECT_FALSE(serve_stored_at_once(source, "bytes=0-1,5-6")) << "416 is the worker's";
    auto unavailable = source;
    unavailable.is_available = false;
    EXPECT_FALSE(serve_stored_at_once(unavailable, std::nullopt));
    EXPECT_TRUE(warnings.empty()) << "a refusal is logged by the worker alone";
    util::install_logging({"off", false, false});
}

} // namespace
} // namespace tarnwick::media
