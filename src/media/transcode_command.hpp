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
namespace tarnwick::media {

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

// What a stored file is streamed as when it is started at an offset without a transcode: its
// audio copied into the same container, written for a pipe.
struct CopyTarget {
    std::string_view muxer;
    std::string_view content_type;
};
// The copy target of a stored file by its name's extension (any case): MP3, FLAC, Ogg and Opus,
// MP4 audio (fragmented, as a pipe cannot be rewound) and ADTS. Nothing for the rest (WAV, DSD,
// and names FFmpeg's muxers do not fit), which is transcoded instead.
std::optional<CopyTarget> copy_target(std::string_view path) noexcept;

// The command of a copy without its output target: input seeking to `offset_ms`, local files
// only, no video and no metadata, the audio copied into the target's container.
Command copy_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                  const CopyTarget& target, std::uint64_t offset_ms);

// The command without its output target: input seeking to `offset_ms` (none at 0), local files
// only, no video and no metadata, a volume filter when a gain (hundredths of a dB) is given, MP3
// and AAC kept at 44.1 or 48 kHz (where the encoders keep the rates `encoder_bitrate` names),
// then the format's encoder at `bitrate_kbps`, shaped as `shaping` asks. Throws
// media::MediaError(Invalid) for `Raw`.
Command ffmpeg_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                    json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                    std::optional<std::int32_t> gain_hundredths, std::uint64_t offset_ms,
                    Shaping shaping = {});

} // namespace tarnwick::media
