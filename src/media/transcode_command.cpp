#include "media/transcode_command.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "media/file_answers.hpp"

namespace tarnwick::media {

namespace {

// What each format means to FFmpeg, to the answer and to the cache.
struct FormatInfo {
    std::string_view value_name;
    std::string_view encoder; // empty for the stored file: no command
    std::string_view muxer;
    std::string_view content_type;
    std::string_view extension;
};

const FormatInfo& info(json::TranscodeFormat format) noexcept {
    static constexpr FormatInfo raw{"Raw", "", "", "application/octet-stream", "bin"};
    static constexpr FormatInfo mp3{"Mp3", "libmp3lame", "mp3", "audio/mpeg", "mp3"};
    static constexpr FormatInfo opus{"Opus", "libopus", "ogg", "audio/ogg", "opus"};
    static constexpr FormatInfo aac{"Aac", "aac", "adts", "audio/aac", "aac"};
    switch (format) {
    case json::TranscodeFormat::Mp3:
        return mp3;
    case json::TranscodeFormat::Opus:
        return opus;
    case json::TranscodeFormat::Aac:
        return aac;
    case json::TranscodeFormat::Raw:
        break;
    }
    return raw;
}

} // namespace

std::string_view format_value_name(json::TranscodeFormat format) noexcept {
    return info(format).value_name;
}

std::string_view format_content_type(json::TranscodeFormat format) noexcept {
    return info(format).content_type;
}

std::string_view format_cache_extension(json::TranscodeFormat format) noexcept {
    return info(format).extension;
}

std::optional<CopyTarget> copy_target(std::string_view path) noexcept {
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    std::string extension(name.substr(dot + 1));
    for (auto& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    static constexpr std::array<std::pair<std::string_view, CopyTarget>, 8> targets{{
        {"mp3", {"mp3", "audio/mpeg"}},
        {"flac", {"flac", "audio/flac"}},
        {"ogg", {"ogg", "audio/ogg"}},
        {"oga", {"ogg", "audio/ogg"}},
        {"opus", {"ogg", "audio/ogg"}},
        {"m4a", {"mp4", "audio/mp4"}},
        {"mp4", {"mp4", "audio/mp4"}},
        {"aac", {"adts", "audio/aac"}},
    }};
    for (const auto& [known, target] : targets) {
        if (extension == known) {
            return target;
        }
    }
    return std::nullopt;
}

namespace {

void add_input(std::vector<std::string>& args, const std::filesystem::path& input,
               std::uint64_t offset_ms) {
    if (offset_ms > 0) {
        // Before the input: FFmpeg seeks in the input instead of decoding up to the offset.
        args.emplace_back("-ss");
        args.push_back(fmt::format("{:.3f}", static_cast<double>(offset_ms) / 1000.0));
    }
    args.insert(args.end(), {"-protocol_whitelist", "file", "-i"});
    args.push_back(input.native());
    args.insert(args.end(), {"-vn", "-map_metadata", "-1"});
}

} // namespace

Command copy_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                  const CopyTarget& target, std::uint64_t offset_ms) {
    Command command{ffmpeg, {"-hide_banner", "-loglevel", "error"}};
    add_input(command.args, input, offset_ms);
    command.args.insert(command.args.end(), {"-c:a", "copy"});
    if (target.muxer == "mp4") {
        // A pipe cannot be rewound to write the index at the front: fragments carry it.
        command.args.insert(command.args.end(), {"-movflags", "frag_keyframe+empty_moov"});
    }
    command.args.insert(command.args.end(), {"-f", std::string(target.muxer)});
    return command;
}

Command ffmpeg_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                    json::TranscodeFormat format, std::uint32_t bitrate_kbps,
                    std::optional<std::int32_t> gain_hundredths, std::uint64_t offset_ms,
                    Shaping shaping) {
    const FormatInfo& target = info(format);
    if (target.encoder.empty()) {
        throw media::MediaError(media::MediaError::Kind::Invalid);
    }
    Command command{ffmpeg, {"-hide_banner", "-loglevel", "error"}};
    auto& args = command.args;
    add_input(args, input, offset_ms);
    std::vector<std::string> filters;
    if (gain_hundredths) {
        filters.push_back(
            fmt::format("volume={:.2f}dB", static_cast<double>(*gain_hundredths) / 100.0));
    }
    if (format != json::TranscodeFormat::Opus) {
        // LAME's MPEG-2 rates (under 32 kHz) stop at 160 kbit/s, and AAC's frames at 88.2 or
        // 96 kHz carry twice the framing: either would break the estimate of the rate asked.
        filters.emplace_back("aformat=sample_rates=44100|48000");
    }
    if (!filters.empty()) {
        args.emplace_back("-af");
        args.push_back(fmt::format("{}", fmt::join(filters, ",")));
    }
    args.insert(args.end(),
                {"-c:a", std::string(target.encoder), "-b:a", fmt::format("{}k", bitrate_kbps)});
    if (format == json::TranscodeFormat::Opus) {
        args.insert(args.end(), {"-vbr", shaping.constant_rate ? "off" : "on"});
        if (shaping.constant_rate) {
            // One serial number for every transcode of the layout, so pages of a continuation
            // belong to the stream a player opened at byte 0.
            args.insert(args.end(), {"-fflags", "+bitexact"});
        }
    }
    if (shaping.continuation && offset_ms > 0) {
        if (format == json::TranscodeFormat::Mp3) {
            args.insert(args.end(), {"-write_xing", "0", "-id3v2_version", "0"});
        } else if (format == json::TranscodeFormat::Opus) {
            args.emplace_back("-output_ts_offset");
            args.push_back(fmt::format("{:.3f}", static_cast<double>(offset_ms) / 1000.0));
        }
    }
    args.insert(args.end(), {"-f", std::string(target.muxer)});
    return command;
}

} // namespace tarnwick::media
