#include "media/stream.hpp"

#include <cmath>
#include <limits>

#include "media/file_answers.hpp"
#include "media/media_headers.hpp"
#include "media/media_paths.hpp"
#include "media/tools.hpp"
#include "media/transcode_cache.hpp"
#include "media/transcode_command.hpp"
#include "media/transcode_estimate.hpp"
#include "media/transcode_live.hpp"
#include "media/transcode_names.hpp"
#include "util/logging.hpp"

namespace tarnwick::media {

namespace {

constexpr std::string_view stream_log_target = "tarnwick_server::media::stream";

struct GainPair {
    std::optional<double> gain;
    std::optional<double> peak;
};

bool finite(const std::optional<double>& value) {
    return value && std::isfinite(*value);
}

// How long a seek waits for a transcode slot: a player seeking by ranges (an Ogg reader
// bisecting for a time makes a dozen in a second) closes its last one as it asks the next.
constexpr std::chrono::milliseconds seek_grace{1500};

std::uint32_t default_bitrate(json::TranscodeFormat format) {
    return format == json::TranscodeFormat::Opus ? 128 : 192;
}

// The source's file resolved afresh; throws MediaPathError.
std::filesystem::path source_path(const MediaTools* tools,
                                  const storage::rows::TrackMediaSource& source) {
    static const std::vector<std::filesystem::path> no_link_roots;
    const auto& link_roots = tools && tools->link_roots ? *tools->link_roots : no_link_roots;
    return resolve_media_path(source.root_path, source.relative_path, link_roots,
                              LinkScope{source.other_roots, source.follow_links});
}

} // namespace

std::optional<std::int32_t> replay_gain_hundredths(const storage::rows::TrackMediaSource& source,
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

http::Response serve_track(MediaTools* tools, const storage::rows::TrackMediaSource& source,
                           const TranscodeRequest& request, const util::Uuid& account,
                           std::optional<std::string_view> range, ReplayGainMode mode) {
    const auto gain = replay_gain_hundredths(source, mode);
    if (!source.is_available) {
        throw MediaError(MediaError::Kind::NotFound);
    }
    std::filesystem::path path;
    try {
        path = source_path(tools, source);
    } catch (const MediaPathError& e) {
        util::log_warn(stream_log_target, "media path rejected",
                       {{"track_id", source.id.to_string()},
                        {"library_id", source.library_id.to_string()},
                        {"error", std::string_view(e.what())}});
        throw MediaError(MediaError::Kind::NotFound);
    }
    const auto duration = static_cast<std::uint64_t>(std::max<std::int64_t>(source.duration_ms, 0));
    if (request.format == json::TranscodeFormat::Raw) {
        if (request.copy_from_offset && request.offset_ms > 0 && !request.bitrate) {
            const auto target = copy_target(path.native());
            auto* service = tools;
            if (!target || request.offset_ms > duration) {
                throw MediaError(MediaError::Kind::Invalid);
            }
            if (!service || !service->user_permits) {
                throw MediaError(MediaError::Kind::Internal);
            }
            return stream_copy(*service, path, *target, request.offset_ms, account);
        }
        if (request.offset_ms != 0 || request.bitrate) {
            throw MediaError(MediaError::Kind::Invalid);
        }
        return serve_file(path, audio_content_type(path.native()), range);
    }
    const std::uint32_t ceiling = request.bitrate.value_or(default_bitrate(request.format));
    if (ceiling < 32 || ceiling > 512) {
        throw MediaError(MediaError::Kind::Invalid);
    }
    // The asked rate is a ceiling; the encoder's own rate under it names the entry and lays the
    // estimate out.
    const std::uint32_t bitrate = encoder_bitrate(request.format, ceiling);
    if (request.offset_ms > duration) {
        throw MediaError(MediaError::Kind::Invalid);
    }
    auto* service = tools;
    if (!service || !service->user_permits) {
        throw MediaError(MediaError::Kind::Internal);
    }
    const std::string_view content_type = format_content_type(request.format);
    // The estimate lays the transcode out as a file of the remaining duration; a range (from
    // byte 0 too: a player that asks one learns the length and may seek) is served against it,
    // whether or not the caller asked for the length.
    const std::uint64_t remaining_ms = duration - request.offset_ms;
    const bool seek = range && !range_from_zero(*range);
    const bool estimated = remaining_ms > 0 && (request.estimate_length || range);
    const Shaping shaping{estimated, false};
    const std::string key =
        TranscodeCacheKey(source.full_hash, request.format, bitrate, gain, shaping.constant_rate)
            .text;
    const auto final_path = final_cache_path(service->transcode_cache_dir, key, request.format);
    const auto cached = [&](const std::filesystem::path& entry) -> std::optional<http::Response> {
        const auto fd = open_entry(entry);
        if (!fd) {
            return std::nullopt;
        }
        record_use(*service, entry);
        return file_response(*fd, content_type, range);
    };
    std::optional<std::string> entry_key;
    std::filesystem::path entry_path = final_path;
    if (request.offset_ms > 0) {
        entry_key = offset_key(key, request.offset_ms);
        entry_path = final_cache_path(service->transcode_cache_dir, *entry_key, request.format);
    }
    if (auto answer = cached(entry_path)) {
        return std::move(*answer);
    }
    std::optional<std::uint64_t> estimate;
    std::optional<ByteRange> asked;
    if (estimated) {
        estimate = estimated_length(request.format, bitrate, remaining_ms);
        if (range) {
            asked = parse_byte_range(*range, *estimate);
            if (!asked) {
                throw MediaError::range_not_satisfiable(*estimate);
            }
        }
    } else if (seek) {
        // Without a duration there is nothing to lay the bytes out by.
        throw MediaError(MediaError::Kind::RangeNotSatisfiable);
    }
    // The answer of an estimated length: the asked bytes (all of them without a range), 206 for
    // a range.
    const auto announced = [&](http::Response response) {
        if (asked) {
            response.status = 206;
            response.headers.add("content-range", "bytes " + std::to_string(asked->first) + "-" +
                                                      std::to_string(asked->last) + "/" +
                                                      std::to_string(*estimate));
        }
        return response;
    };
    const auto length_from = [&](const SeekPoint& point) {
        const std::uint64_t length = asked ? asked->last - asked->first + 1 : *estimate;
        LiveLength live{point.skip, length, Shaping{true, point.start_ms > 0}, *estimate};
        live.to_end = !asked || asked->last + 1 == *estimate;
        return live;
    };
    if (asked && asked->first > 0) {
        // A seek into a transcode never made: FFmpeg starts at the time of the first byte asked,
        // and the output, a stream start of its own, is neither teed nor cached.
        const auto point = seek_point(request.format, bitrate, asked->first);
        auto length = length_from(point);
        length.grace = seek_grace;
        return announced(stream_transcode(*service, path, request.format, bitrate, gain,
                                          request.offset_ms + point.start_ms, account, std::nullopt,
                                          length));
    }
    const std::optional<LiveLength> whole =
        estimate ? std::optional<LiveLength>(length_from({})) : std::nullopt;
    const std::chrono::milliseconds deadline(static_cast<std::int64_t>(duration) + 60000);
    if (request.offset_ms == 0) {
        // One live transcode per key writes the entry; another listener meanwhile gets its own
        // transcode without a copy instead of waiting for the first one's playback.
        auto lock = service->key_locks->try_acquire(key);
        if (!lock) {
            return announced(stream_transcode(*service, path, request.format, bitrate, gain, 0,
                                              account, std::nullopt, whole));
        }
        if (auto answer = cached(final_path)) {
            return std::move(*answer);
        }
        return announced(stream_transcode(*service, path, request.format, bitrate, gain, 0, account,
                                          LiveTee{final_path, std::move(*lock)}, whole));
    }
    if (range && bounded_range_from_zero(*range)) {
        const auto fd = fill_and_wait(*service, account, path, request.format, bitrate, gain,
                                      request.offset_ms, *entry_key, entry_path, deadline, shaping);
        if (!fd) {
            throw MediaError(MediaError::Kind::Internal);
        }
        return file_response(*fd, content_type, range);
    }
    auto live = announced(stream_transcode(*service, path, request.format, bitrate, gain,
                                           request.offset_ms, account, std::nullopt, whole));
    // A seek into an uncached track: the whole track is made in the background, so the next
    // seek is answered from the cache (for answers of an estimated length, fitted to the
    // estimate of the whole track, as a live answer from byte 0 tees it).
    std::error_code ec;
    if (!std::filesystem::exists(final_path, ec)) {
        std::optional<EntryFit> fit;
        if (estimated) {
            fit = EntryFit{request.format, estimated_length(request.format, bitrate, duration)};
        }
        spawn_cache_fill(*service, path, request.format, bitrate, gain, key, final_path, deadline,
                         fit);
    }
    return live;
}

std::optional<http::Response> serve_stored_at_once(const storage::rows::TrackMediaSource& source,
                                                   std::optional<std::string_view> range) {
    if (!source.is_available) {
        return std::nullopt;
    }
    try {
        // Opened afresh, by plain names from the root: nothing about the file is remembered, so
        // a file moved, replaced, deleted or linked since is seen here too.
        std::string relative;
        const int fd = open_plain_media_file(source.root_path, source.relative_path, relative);
        if (fd < 0) {
            return std::nullopt;
        }
        // Without a link the canonical path ends in the same name, so the same type.
        return file_response(fd, audio_content_type(relative), range);
    } catch (const MediaError&) {
        // A refusal (not a regular file, a range outside it) is answered by the worker, which
        // resolves again; anything else is a fault that the application answers and logs.
        return std::nullopt;
    }
}

} // namespace tarnwick::media
