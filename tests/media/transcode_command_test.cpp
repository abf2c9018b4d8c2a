#include "media/file_answers.hpp"
#include "media/transcode_command.hpp"
#include "media/transcode_estimate.hpp"
#include "media/transcode_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/hashing.hpp"

namespace tarnwick {
namespace {

using Args = std::vector<std::string>;

TEST(TranscodeCommand, FullLiveMp3CommandFromAnOffsetWithAGain) {
    const auto command = media::ffmpeg_args("/usr/bin/ffmpeg", "/music/a b/Ünï.flac",
                                            json::TranscodeFormat::Mp3, 192, -320, 30000);
    EXPECT_EQ(command.program, "/usr/bin/ffmpeg");
    EXPECT_EQ(command.args, (Args{"-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-ss",
                                  "30.000",
                                  "-protocol_whitelist",
                                  "file",
                                  "-i",
                                  "/music/a b/Ünï.flac",
                                  "-vn",
                                  "-map_metadata",
                                  "-1",
                                  "-af",
                                  "volume=-3.20dB,aformat=sample_rates=44100|48000",
                                  "-c:a",
                                  "libmp3lame",
                                  "-b:a",
                                  "192k",
                                  "-f",
                                  "mp3"}));
}

TEST(TranscodeCommand, FormatsOffsetsAndGains) {
    const struct {
        json::TranscodeFormat format;
        std::uint32_t bitrate;
        std::optional<std::int32_t> gain;
        std::uint64_t offset;
        Args args;
    } cases[] = {
        {json::TranscodeFormat::Opus,
         64,
         std::nullopt,
         0,
         {"-hide_banner", "-loglevel", "error", "-protocol_whitelist", "file", "-i", "in", "-vn",
          "-map_metadata", "-1", "-c:a", "libopus", "-b:a", "64k", "-vbr", "on", "-f", "ogg"}},
        {json::TranscodeFormat::Aac,
         128,
         0,
         999,
         {"-hide_banner",
          "-loglevel",
          "error",
          "-ss",
          "0.999",
          "-protocol_whitelist",
          "file",
          "-i",
          "in",
          "-vn",
          "-map_metadata",
          "-1",
          "-af",
          "volume=0.00dB,aformat=sample_rates=44100|48000",
          "-c:a",
          "aac",
          "-b:a",
          "128k",
          "-f",
          "adts"}},
        {json::TranscodeFormat::Mp3,
         320,
         350,
         1,
         {"-hide_banner",
          "-loglevel",
          "error",
          "-ss",
          "0.001",
          "-protocol_whitelist",
          "file",
          "-i",
          "in",
          "-vn",
          "-map_metadata",
          "-1",
          "-af",
          "volume=3.50dB,aformat=sample_rates=44100|48000",
          "-c:a",
          "libmp3lame",
          "-b:a",
          "320k",
          "-f",
          "mp3"}},
        {json::TranscodeFormat::Opus,
         96,
         -650,
         90500,
         {"-hide_banner",
          "-loglevel",
          "error",
          "-ss",
          "90.500",
          "-protocol_whitelist",
          "file",
          "-i",
          "in",
          "-vn",
          "-map_metadata",
          "-1",
          "-af",
          "volume=-6.50dB",
          "-c:a",
          "libopus",
          "-b:a",
          "96k",
          "-vbr",
          "on",
          "-f",
          "ogg"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media::ffmpeg_args("ffmpeg", "in", c.format, c.bitrate, c.gain, c.offset).args,
                  c.args)
            << media::format_value_name(c.format) << " " << c.offset;
    }
}

TEST(TranscodeCommand, RawBuildsNoCommand) {
    try {
        media::ffmpeg_args("ffmpeg", "in", json::TranscodeFormat::Raw, 192, std::nullopt, 0);
        FAIL() << "a command for the stored file";
    } catch (const media::MediaError& e) {
        EXPECT_EQ(e.kind(), media::MediaError::Kind::Invalid);
    }
}

TEST(TranscodeNames, KeysHashTheirTextAndTheGainSuffix) {
    const std::string hash(64, 'a');
    EXPECT_EQ(media::TranscodeCacheKey(hash, json::TranscodeFormat::Mp3, 192, std::nullopt).text,
              core::extract::hash_bytes(hash + ":Mp3:192:tarnwick-ffmpeg-v1"));
    EXPECT_EQ(media::TranscodeCacheKey(hash, json::TranscodeFormat::Opus, 64, -650).text,
              core::extract::hash_bytes(hash + ":Opus:64:tarnwick-ffmpeg-v1:rg-650"));
    // A gain of 0 is a gain: it names another entry than no gain at all.
    EXPECT_EQ(media::TranscodeCacheKey(hash, json::TranscodeFormat::Aac, 192, 0).text,
              core::extract::hash_bytes(hash + ":Aac:192:tarnwick-ffmpeg-v1:rg0"));
    // The entry of answers of an estimated length holds other bytes: another name.
    EXPECT_EQ(media::TranscodeCacheKey(hash, json::TranscodeFormat::Opus, 64, -650, true).text,
              core::extract::hash_bytes(hash + ":Opus:64:tarnwick-ffmpeg-v1:rg-650:estimated"));
    // The digest of the empty text pins the algorithm: BLAKE3, lower-case hex.
    EXPECT_EQ(core::extract::hash_bytes(""),
              "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");

    const std::string key =
        media::TranscodeCacheKey(hash, json::TranscodeFormat::Mp3, 192, {}).text;
    EXPECT_EQ(media::offset_key(key, 90500), core::extract::hash_bytes(key + "@90500"));
    EXPECT_EQ(media::final_cache_path("/c", key, json::TranscodeFormat::Opus),
              std::filesystem::path("/c/" + key + ".opus"));
}

TEST(TranscodeCommand, AnAnswerOfAnEstimatedLengthShapesItsTranscode) {
    const auto tail = [](json::TranscodeFormat format, std::uint64_t offset,
                         media::Shaping shaping) {
        const auto args =
            media::ffmpeg_args("ffmpeg", "in", format, 64, std::nullopt, offset, shaping).args;
        const auto at = std::find(args.begin(), args.end(), "64k");
        return Args(at + 1, args.end());
    };
    // Opus keeps to its rate under one serial number; a continuation counts Ogg's times from
    // the track's start and sends MP3 frames without a tag or Xing frame in front.
    EXPECT_EQ(tail(json::TranscodeFormat::Opus, 0, {true, false}),
              (Args{"-vbr", "off", "-fflags", "+bitexact", "-f", "ogg"}));
    EXPECT_EQ(
        tail(json::TranscodeFormat::Opus, 90500, {true, true}),
        (Args{"-vbr", "off", "-fflags", "+bitexact", "-output_ts_offset", "90.500", "-f", "ogg"}));
    EXPECT_EQ(tail(json::TranscodeFormat::Mp3, 1000, {true, true}),
              (Args{"-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"}));
    EXPECT_EQ(tail(json::TranscodeFormat::Mp3, 0, {true, true}), (Args{"-f", "mp3"}));
    EXPECT_EQ(tail(json::TranscodeFormat::Aac, 1000, {true, true}), (Args{"-f", "adts"}));
}

TEST(TranscodeEstimate, TheEncodersOwnRateUnderTheCeiling) {
    const struct {
        json::TranscodeFormat format;
        std::uint32_t ceiling;
        std::uint32_t rate;
    } cases[] = {
        {json::TranscodeFormat::Mp3, 8, 32},     {json::TranscodeFormat::Mp3, 31, 32},
        {json::TranscodeFormat::Mp3, 32, 32},    {json::TranscodeFormat::Mp3, 88, 80},
        {json::TranscodeFormat::Mp3, 100, 96},   {json::TranscodeFormat::Mp3, 150, 128},
        {json::TranscodeFormat::Mp3, 160, 160},  {json::TranscodeFormat::Mp3, 300, 256},
        {json::TranscodeFormat::Mp3, 512, 320},  {json::TranscodeFormat::Opus, 20, 32},
        {json::TranscodeFormat::Opus, 150, 150}, {json::TranscodeFormat::Opus, 300, 256},
        {json::TranscodeFormat::Aac, 20, 32},    {json::TranscodeFormat::Aac, 88, 88},
        {json::TranscodeFormat::Aac, 300, 192},  {json::TranscodeFormat::Aac, 512, 192},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media::encoder_bitrate(c.format, c.ceiling), c.rate)
            << media::format_value_name(c.format) << " " << c.ceiling;
    }
}

TEST(TranscodeCommand, ACopyFromAnOffsetKeepsTheStoredContainer) {
    const auto target = media::copy_target("/music/Disc 1/Song.M4A");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->content_type, "audio/mp4");
    EXPECT_EQ(media::copy_args("ffmpeg", "in", *target, 30000).args,
              (Args{"-hide_banner", "-loglevel", "error", "-ss", "30.000", "-protocol_whitelist",
                    "file", "-i", "in", "-vn", "-map_metadata", "-1", "-c:a", "copy", "-movflags",
                    "frag_keyframe+empty_moov", "-f", "mp4"}));
    EXPECT_EQ(media::copy_target("a.flac")->muxer, "flac");
    EXPECT_EQ(media::copy_target("a.opus")->muxer, "ogg");
    EXPECT_EQ(media::copy_target("a.mp3")->muxer, "mp3");
    for (const std::string_view name : {"a.wav", "a.dsf", "flac", ".mp3", "a.mp3.part"}) {
        EXPECT_FALSE(media::copy_target(name)) << name;
    }
}

TEST(TranscodeEstimate, BytesLeadBackToTheTimesTheyStandFor) {
    const struct {
        json::TranscodeFormat format;
        std::uint32_t bitrate;
    } cases[] = {{json::TranscodeFormat::Mp3, 128},
                 {json::TranscodeFormat::Mp3, 320},
                 {json::TranscodeFormat::Opus, 64},
                 {json::TranscodeFormat::Opus, 256},
                 {json::TranscodeFormat::Aac, 192}};
    for (const auto& c : cases) {
        const auto header = media::header_allowance(c.format, c.bitrate);
        const auto per_second = media::bytes_per_second(c.format, c.bitrate);
        EXPECT_GE(per_second, 125u * c.bitrate);
        // Three minutes are laid out with their slack of 0.7 s.
        EXPECT_EQ(media::duration_slack_ms(180000), 700u);
        EXPECT_EQ(media::estimated_length(c.format, c.bitrate, 180000),
                  header + 180700 * per_second / 1000);
        // Inside the header the transcode from the start is taken and its head skipped.
        EXPECT_EQ(media::seek_point(c.format, c.bitrate, header).start_ms, 0u);
        EXPECT_EQ(media::seek_point(c.format, c.bitrate, header).skip, header);
        EXPECT_EQ(media::seek_point(c.format, c.bitrate, 7).skip, 7u);
        // Past it, a byte stands for a time at the rate, and nothing is skipped.
        const auto point = media::seek_point(c.format, c.bitrate, header + 90 * per_second);
        EXPECT_EQ(point.start_ms, 90000u);
        EXPECT_EQ(point.skip, 0u);
        EXPECT_EQ(media::seek_point(c.format, c.bitrate, header + per_second / 2).start_ms, 500u);
    }
    EXPECT_EQ(media::padding_lead(json::TranscodeFormat::Mp3), "TAG");
    EXPECT_EQ(media::padding_lead(json::TranscodeFormat::Opus), "");
}

TEST(TranscodeNames, WorkingPathsAreFreshAndMarked) {
    const struct {
        std::filesystem::path final_path;
        std::string prefix;
    } cases[] = {
        {"/c/k.mp3", "/c/k.mp3.part-"},
        {"/c/k", "/c/k.cache.part-"},
        {"/c/k.\xff", "/c/k.cache.part-"},
    };
    for (const auto& c : cases) {
        const std::string first = media::working_path(c.final_path).native();
        const std::string second = media::working_path(c.final_path).native();
        ASSERT_EQ(first.substr(0, c.prefix.size()), c.prefix) << first;
        EXPECT_EQ(first.size(), c.prefix.size() + 36) << first;
        EXPECT_NE(first, second);
        EXPECT_TRUE(media::is_working_name(std::filesystem::path(first).filename().native()));
    }
    EXPECT_FALSE(media::is_working_name("k.mp3"));
}

} // namespace
} // namespace tarnwick
