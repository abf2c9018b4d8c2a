#include "media/transcode_command.hpp"

#include <fmt/format.h>

#include "media/file_answers.hpp"

namespace tarnwick::transcode {

std::string_view format_value_name(TranscodeFormat format) noexcept {
    switch (format) {
    case TranscodeFormat::Mp3:
        return "Mp3";
    case TranscodeFormat::Opus:
        return "Opus";
    case TranscodeFormat::Aac:
        return "Aac";
    case TranscodeFormat::Raw:
        break;
    }
    return "Raw";
}

std::string_view format_content_type(TranscodeFormat format) noexcept {
    switch (format) {
    case TranscodeFormat::Mp3:
        return "audio/mpeg";
    case TranscodeFormat::Opus:
        return "audio/ogg";
    case TranscodeFormat::Aac:
        return "audio/aac";
    case TranscodeFormat::Raw:
        break;
    }
    return "application/octet-stream";
}

std::string_view format_cache_extension(TranscodeFormat format) noexcept {
    switch (format) {
    case TranscodeFormat::Mp3:
        return "mp3";
    case TranscodeFormat::Opus:
        return "opus";
    case TranscodeFormat::Aac:
        return "aac";
    case TranscodeFormat::Raw:
        break;
    }
    return "bin";
}

Command ffmpeg_args(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                    TranscodeFormat format, std::uint32_t bitrate_kbps,
                    std::optional<std::int32_t> gain_hundredths, std::uint64_t offset_ms) {
    const char* encoder = nullptr;
    const char* muxer = nullptr;
    switch (format) {
    case TranscodeFormat::Mp3:
        encoder = "libmp3lame";
        muxer = "mp3";
        break;
    case TranscodeFormat::Opus:
        encoder = "libopus";
        muxer = "ogg";
        break;
    case TranscodeFormat::Aac:
        encoder = "aac";
        muxer = "adts";
        break;
    case TranscodeFormat::Raw:
        throw media::MediaError(media::MediaError::Kind::Invalid);
    }
    Command command{ffmpeg, {"-hide_banner", "-loglevel", "error"}};
    auto& args = command.args;
    if (offset_ms > 0) {
        // Before the input: FFmpeg seeks in the input instead of decoding up to the offset.
        args.emplace_back("-ss");
        args.push_back(fmt::format("{:.3f}", static_cast<double>(offset_ms) / 1000.0));
    }
    args.insert(args.end(), {"-protocol_whitelist", "file", "-i"});
    args.push_back(input.native());
    args.insert(args.end(), {"-vn", "-map_metadata", "-1"});
    if (gain_hundredths) {
        args.emplace_back("-af");
        args.push_back(
            fmt::format("volume={:.2f}dB", static_cast<double>(*gain_hundredths) / 100.0));
    }
    args.insert(args.end(), {"-c:a", encoder, "-b:a", fmt::format("{}k", bitrate_kbps)});
    if (format == TranscodeFormat::Opus) {
        args.insert(args.end(), {"-vbr", "on"});
    }
    args.insert(args.end(), {"-f", muxer});
    return command;
}

} // namespace tarnwick::transcode
