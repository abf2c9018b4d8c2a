#include <gtest/gtest.h>

#include "subsonic/serving/media_methods.hpp"

namespace tarnwick::subsonic::serving {
namespace {

using Target = storage::rows::TranscodeTarget;

TEST(SubsonicStreamChoice, FormatBitRateAndProfile) {
    struct Case {
        const char* label;
        bool download;
        std::optional<std::string_view> format;
        std::optional<std::uint32_t> max_bitrate;
        std::optional<std::int64_t> source_bitrate;
        std::optional<Target> profile;
        json::TranscodeFormat expected_format;
        std::optional<std::uint32_t> expected_bitrate;
        bool profile_read;
    };
    const Target opus96{json::TranscodeFormat::Opus, 96};
    const Case cases[] = {
        {"nothing asked, no profile",
         false,
         {},
         {},
         1411,
         {},
         json::TranscodeFormat::Raw,
         {},
         true},
        {"nothing asked, a profile",
         false,
         {},
         {},
         1411,
         opus96,
         json::TranscodeFormat::Opus,
         96,
         true},
        {"an empty format lets the profile apply",
         false,
         "",
         {},
         1411,
         opus96,
         json::TranscodeFormat::Opus,
         96,
         true},
        {"limit above the source",
         false,
         {},
         320,
         256,
         opus96,
         json::TranscodeFormat::Raw,
         {},
         false},
        {"limit at the source", false, {}, 256, 256, {}, json::TranscodeFormat::Raw, {}, false},
        {"limit below the source",
         false,
         {},
         320,
         1411,
         {},
         json::TranscodeFormat::Mp3,
         320,
         false},
        {"limit, source rate unknown",
         false,
         {},
         320,
         {},
         {},
         json::TranscodeFormat::Mp3,
         320,
         false},
        {"format in upper case",
         false,
         "MP3",
         {},
         1411,
         opus96,
         json::TranscodeFormat::Mp3,
         {},
         false},
        {"ogg is opus", false, "ogg", 128, 1411, {}, json::TranscodeFormat::Opus, 128, false},
        {"m4a is aac", false, "m4a", {}, 1411, {}, json::TranscodeFormat::Aac, {}, false},
        {"raw with a limit", false, "raw", 128, 1411, {}, json::TranscodeFormat::Raw, {}, false},
        {"unknown format alone",
         false,
         "flac",
         {},
         1411,
         opus96,
         json::TranscodeFormat::Raw,
         {},
         false},
        {"unknown format with a limit",
         false,
         "flac",
         128,
         1411,
         {},
         json::TranscodeFormat::Mp3,
         128,
         false},
        {"download ignores all",
         true,
         "mp3",
         128,
         1411,
         opus96,
         json::TranscodeFormat::Raw,
         {},
         false},
    };
    for (const auto& c : cases) {
        bool read = false;
        const auto chosen =
            choose_transcode(c.download, c.format, c.max_bitrate, c.source_bitrate, [&] {
                read = true;
                return c.profile;
            });
        EXPECT_EQ(chosen.format, c.expected_format) << c.label;
        EXPECT_EQ(chosen.bitrate, c.expected_bitrate) << c.label;
        EXPECT_EQ(read, c.profile_read) << c.label;
        EXPECT_EQ(chosen.offset_ms, 0u) << c.label;
    }
}

} // namespace
} // namespace tarnwick::subsonic::serving
