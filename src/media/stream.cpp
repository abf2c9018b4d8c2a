#include "media/stream.hpp"

#include <cmath>
#include <limits>

#include "media/file_answers.hpp"
#include "media/media_headers.hpp"
#include "media/media_paths.hpp"
#include "media/tools.hpp"
#include "util/logging.hpp"

namespace tarnwick::stream {

namespace {

constexpr std::string_view log_target = "tarnwick_server::media::stream";

using media::MediaError;

struct GainPair {
    std::optional<double> gain;
    std::optional<double> peak;
};

bool finite(const std::optional<double>& value) {
    return value && std::isfinite(*value);
}

std::uint32_t default_bitrate(TranscodeFormat format) {
    return format == TranscodeFormat::Opus ? 128 : 192;
}

} // namespace

std::optional<std::int32_t> replay_gain_hundredths(const TrackMediaSource& source,
                                                   ReplayGainMode mode) {
    if (mode == ReplayGainMode::Off) {
        return std::nullopt;
    }
    const GainPair track{source.replay_gain_track_gain, source.replay_gain_track_peak};
    const GainPair album{source.replay_gain_album_gain, source.replay_gain_album_peak};
    const GainPair& preferred = mode == ReplayGainMode::Track ? track : album;
    const GainPair& fallback = mode == ReplayGainMode::Track ? album : track;
    const GainPair* taken = finite(preferred.gain)  ? &preferred
                            : finite(fallback.gain) ? &fallback
                                                    : nullptr;
    if (!taken) {
        return std::nullopt;
    }
    double gain = std::clamp(*taken->gain, -60.0, 18.0);
    if (finite(taken->peak) && *taken->peak > 0) {
        const double headroom = -20.0 * std::log10(*taken->peak);
        if (!std::isnan(headroom) && headroom < gain) {
            gain = headroom;
        }
    }
    const double hundredths = std::round(gain * 100.0); // halves away from zero
    if (std::isnan(hundredths)) {
        return std::nullopt;
    }
    const double clamped =
        std::clamp(hundredths, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                   static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    const auto value = static_cast<std::int32_t>(clamped);
    if (value == 0) {
        return std::nullopt;
    }
    return value;
}

http::Response serve_track(const services::AppState& state, const TrackMediaSource& source,
                           const TranscodeRequest& request, const util::Uuid& account,
                           std::optional<std::string_view> range, ReplayGainMode mode) {
    const auto gain = replay_gain_hundredths(source, mode);
    if (!source.is_available) {
        throw MediaError(MediaError::Kind::NotFound);
    }
    static const std::vector<std::filesystem::path> no_link_roots;
    const auto& link_roots =
        state.media && state.media->link_roots ? *state.media->link_roots : no_link_roots;
    std::filesystem::path path;
    try {
        path = resolve_media_path(source.root_path, source.relative_path, link_roots,
                                  LinkScope{source.other_roots, source.follow_links});
    } catch (const MediaPathError& e) {
        logging::warn(log_target, "media path rejected",
                      {{"track_id", source.id.to_string()},
                       {"library_id", source.library_id.to_string()},
                       {"error", std::string_view(e.what())}});
        throw MediaError(MediaError::Kind::NotFound);
    }
    if (request.format == TranscodeFormat::Raw) {
        if (request.offset_ms != 0 || request.bitrate) {
            throw MediaError(MediaError::Kind::Invalid);
        }
        return serve_file(path, audio_content_type(path.native()), range);
    }
    const std::uint32_t bitrate = request.bitrate.value_or(default_bitrate(request.format));
    if (bitrate < 32 || bitrate > 512) {
        throw MediaError(MediaError::Kind::Invalid);
    }
    const auto duration = static_cast<std::uint64_t>(std::max<std::int64_t>(source.duration_ms, 0));
    if (request.offset_ms > duration) {
        throw MediaError(MediaError::Kind::Invalid);
    }
    // The transcoder (cache, live streams and their limits) takes over from here; until it is
    // wired in, a transcode that passed every check is the server's own failure.
    (void)gain;
    (void)account;
    throw MediaError(MediaError::Kind::Internal);
}

} // namespace tarnwick::stream
