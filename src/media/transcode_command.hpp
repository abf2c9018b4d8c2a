#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/requests.hpp"

// The FFmpeg command of a transcode and what each output format means to FFmpeg and to the
// cache. Live transcodes and cache fills start from the same command and add only their output.
namespace tarnwick::media::transcode {

// A program and its arguments, each passed to the child as it is (no shell, no quoting).
struct Command {
    std::filesystem::path program;
    std::vector<std::string> args;
};

// "Mp3", "Opus", "Aac", "Raw": the spelling the cache keys use.
std::string_view format_value_name(json::TranscodeFormat format) noexcept;
// The answer's content type of a transcode ("audio/mpeg", "audio/ogg", "audio/aac").
std::string_view format_content_type(json::TranscodeFormat format) noexcept;
// The extension of a cached transcode ("mp3", "opus", "aac"; "bin" for the stored file).
std::string_view format_cache_extension(json::TranscodeFormat format) noexcept;

// How an answer of an estimated length wants its transcode made.
struct Shaping {
    // Opus at a constant rate ("-vbr off"): an estimate from the bit rate holds for it, while
    // Opus's variable rate lands a fifth above or below it by the music. The other encoders
    // already keep their rate. Ogg then has a fixed serial number ("-fflags +bitexact").
    bool constant_rate = false;
    // The transcode continues a stream from `offset_ms` instead of starting one: MP3 without its
    // ID3 tag and Xing frame (frames only, as in the middle of a file), Ogg with its timestamps
    // counted from the track's start, so a demuxer that reads the page times sees where it is
    // (the live answer drops the Ogg header pages: see `LiveLength::continuation`).
    bool continuation = false;
};

// The command without its output target: input seeking to `offset_ms` (none at 0), local files
// only, no video and no metadata, a volume filter when a gain (hundredths of a dB) is given, then
// the format's encoder at `bitrate_kbps`, shaped as `shaping` asks. Throws
// media::MediaError(Invalid) for `Raw`.
Command ffmpeg_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                    json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                    std::optional<std::int32_t> gain_hundredths, std::uint64_t offset_ms,
                    Shaping shaping = {});

} // namespace tarnwick::media::transcode
