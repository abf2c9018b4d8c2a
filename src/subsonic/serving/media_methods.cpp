#include "subsonic/serving/media_methods.hpp"

#include <algorithm>
#include <limits>

#include "catalog/access.hpp"
#include "config/replaygain.hpp"
#include "core/ascii.hpp"
#include "http/api_error.hpp"
#include "http/body.hpp"
#include "media/artwork.hpp"
#include "media/file_answers.hpp"
#include "media/media_source.hpp"
#include "media/stream.hpp"
#include "media/transcode_command.hpp"
#include "services/user_data/transcoding_profiles.hpp"
#include "subsonic/errors.hpp"

namespace tarnwick::subsonic::serving {

namespace {

using media::MediaError;

std::optional<json::TranscodeFormat> format_of(std::string_view value) {
    const std::string lowered = core::ascii::to_lower(value);
    if (lowered == "raw") {
        return json::TranscodeFormat::Raw;
    }
    if (lowered == "mp3") {
        return json::TranscodeFormat::Mp3;
    }
    if (lowered == "opus" || lowered == "ogg") {
        return json::TranscodeFormat::Opus;
    }
    if (lowered == "aac" || lowered == "m4a" || lowered == "adts") {
        return json::TranscodeFormat::Aac;
    }
    return std::nullopt;
}

media::ReplayGainMode gain_mode(config::ReplayGainMode mode) {
    switch (mode) {
    case config::ReplayGainMode::Track:
        return media::ReplayGainMode::Track;
    case config::ReplayGainMode::Album:
        return media::ReplayGainMode::Album;
    case config::ReplayGainMode::Off:
        break;
    }
    return media::ReplayGainMode::Off;
}

// The format and bit rate of a stream that named neither: the account's profile for the client.
std::optional<storage::rows::TranscodeTarget> profile(const state::AppState& state,
                                                      const SubsonicPrincipal& caller,
                                                      const storage::rows::TrackMediaSource& source,
                                                      std::optional<std::string_view> client) {
    // Without a registry nothing is recorded; the lookup itself is the same.
    auto* seen = state.services ? state.services->seen_clients.get() : nullptr;
    try {
        return services::user_data::profile_for_client(*state.db, seen, source.bitrate,
                                                       caller.account_id, client);
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
}

http::Response serve(const state::AppState& state, const storage::rows::TrackMediaSource& source,
                     const media::TranscodeRequest& request, const util::Uuid& account,
                     std::optional<std::string_view> range, media::ReplayGainMode mode) {
    try {
        return media::serve_track(state.media.get(), source, request, account, range, mode);
    } catch (const MediaError& e) {
        switch (e.kind()) {
        case MediaError::Kind::Unauthorized:
        case MediaError::Kind::NotFound:
            throw SubsonicError::not_found();
        case MediaError::Kind::Invalid:
            throw SubsonicError::invalid(Messages::invalid_media_parameters);
        case MediaError::Kind::RangeNotSatisfiable:
        case MediaError::Kind::Busy:
            return e.into_response();
        case MediaError::Kind::Conflict:
        case MediaError::Kind::Internal:
        case MediaError::Kind::Forbidden:
        case MediaError::Kind::Unavailable:
            break;
        }
        throw media_internal_error();
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
}

// A stream that would be the stored file, asked from a time: the stored audio copied from
// there when nothing asks for a length and its container can be copied; otherwise a transcode
// from there, whose estimate holds (a copy's bytes per second are the music's): the account's
// profile for the client, else MP3 at the stored rate (at most 320).
void from_offset(media::TranscodeRequest& request, const storage::rows::TrackMediaSource& source,
                 bool ranged, const ProfileLookup& lookup) {
    if (!request.estimate_length && !ranged && media::copy_target(source.relative_path)) {
        request.copy_from_offset = true;
        return;
    }
    if (const auto chosen = lookup()) {
        request.format = chosen->format;
        request.bitrate = std::clamp<std::uint32_t>(chosen->bitrate, 32, 512);
        return;
    }
    request.format = json::TranscodeFormat::Mp3;
    std::uint32_t rate = 320;
    if (source.bitrate && *source.bitrate > 0 && *source.bitrate < 320) {
        rate = static_cast<std::uint32_t>(*source.bitrate);
    }
    request.bitrate = std::max<std::uint32_t>(rate, 32);
}

} // namespace

media::TranscodeRequest choose_transcode(bool download, std::optional<std::string_view> format_text,
                                         std::optional<std::uint32_t> max_bitrate,
                                         std::optional<std::int64_t> source_bitrate,
                                         const ProfileLookup& profile) {
    media::TranscodeRequest request;
    if (download) {
        return request; // the stored file; no profile is read
    }
    if ((format_text && !format_text->empty()) || max_bitrate) {
        const auto format = format_text ? format_of(*format_text) : std::nullopt;
        if (format) {
            request.format = *format;
        } else if (max_bitrate) {
            const bool above = !source_bitrate || *source_bitrate < 0 ||
                               *source_bitrate > std::numeric_limits<std::uint32_t>::max() ||
                               *source_bitrate > static_cast<std::int64_t>(*max_bitrate);
            request.format = above ? json::TranscodeFormat::Mp3 : json::TranscodeFormat::Raw;
        }
        if (request.format != json::TranscodeFormat::Raw) {
            request.bitrate = max_bitrate;
        }
        return request;
    }
    if (const auto chosen = profile()) {
        request.format = chosen->format;
        request.bitrate = chosen->bitrate;
    }
    return request;
}

http::Response stream(const state::AppState& state, const SubsonicPrincipal& caller,
                      const SubsonicParams& params, std::optional<std::string_view> range,
                      bool download) {
    const util::Uuid id = param_required_uuid(params, "id");
    std::optional<storage::rows::TrackMediaSource> source;
    try {
        source = media::stored_episode_file(state, caller.account_id, id);
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
    if (!source) {
        throw SubsonicError::not_found();
    }

    std::optional<std::uint32_t> max_bitrate;
    if (const auto text = param_first(params, "maxBitRate")) {
        const auto value = parse_unsigned_decimal(*text);
        if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
            throw SubsonicError::invalid(Messages::invalid_bitrate);
        }
        if (*value != 0) {
            max_bitrate = static_cast<std::uint32_t>(*value);
        }
    }
    auto request =
        choose_transcode(download, param_first(params, "format"), max_bitrate, source->bitrate,
                         [&] { return profile(state, caller, *source, param_first(params, "c")); });

    if (const auto text = param_first(params, "timeOffset")) {
        const auto seconds = parse_unsigned_decimal(*text);
        if (!seconds || *seconds > std::numeric_limits<std::uint64_t>::max() / 1000) {
            throw SubsonicError::invalid(Messages::invalid_time_offset);
        }
        request.offset_ms = *seconds * 1000;
    }

    // Only the exact "true" asks for the estimated length; anything else leaves the answer as
    // it was (chunked from byte 0; a range past it is served against the estimate anyway).
    request.estimate_length = param_first(params, "estimateContentLength") == "true";

    // `maxBitRate` is a ceiling: one under every encoder's rates gets the lowest, one over them
    // all the highest (track serving then takes the encoder's own rate under it).
    if (request.bitrate) {
        request.bitrate = std::clamp<std::uint32_t>(*request.bitrate, 32, 512);
    }
    if (!download && request.format == json::TranscodeFormat::Raw && request.offset_ms > 0) {
        from_offset(request, *source, range.has_value(),
                    [&] { return profile(state, caller, *source, param_first(params, "c")); });
    }

    config::ReplayGainMode mode =
        state.config ? state.config->subsonic_replaygain : config::ReplayGainMode::Off;
    if (const auto text = param_first(params, "replayGain")) {
        const auto parsed = config::parse_replaygain_mode(*text);
        if (!parsed) {
            throw SubsonicError::invalid(Messages::invalid_replay_gain);
        }
        mode = *parsed;
    }

    auto response = serve(state, *source, request, caller.account_id, range, gain_mode(mode));
    if (download && response.status < 300) {
        response.headers.set("content-disposition", "attachment");
    }
    return response;
}

namespace {

// The `size` asked for: none when absent or 0; anything but an unsigned 32-bit number is 10.
std::optional<std::uint64_t> asked_size(const SubsonicParams& params) {
    const auto text = param_first(params, "size");
    if (!text) {
        return std::nullopt;
    }
    const auto size = parse_unsigned_decimal(*text);
    if (!size || *size > std::numeric_limits<std::uint32_t>::max()) {
        throw SubsonicError::invalid(Messages::invalid_number);
    }
    return *size == 0 ? std::nullopt : size;
}

// The cover of a resolved artwork as the answer, at the asked size when there is one; nothing
// when its file does not open, or, without `may_wait`, when the copy at the size is not known
// at once. A copy not made in time is the busy answer, 429 with `retry-after`.
std::optional<http::Response> cover_file(const state::AppState& state,
                                         const catalog::ResolvedArtwork& artwork,
                                         std::optional<std::uint64_t> size, bool may_wait) {
    std::optional<media::OpenedArtwork> file;
    if (!size) {
        file = media::open_artwork_file(state.artwork_dir, artwork.hash, artwork.format);
    } else {
        std::optional<media::SizedArtwork> sized;
        try {
            sized = may_wait
                        ? media::open_sized(state.artwork_dir, artwork.hash, artwork.format, *size)
                        : media::open_sized_at_once(state.artwork_dir, artwork.hash, artwork.format,
                                                    *size);
        } catch (const MediaError& e) {
            return e.into_response();
        }
        if (sized) {
            file = std::move(sized->file);
        }
    }
    if (!file) {
        return std::nullopt;
    }
    if (!http::valid_header_value(file->content_type)) {
        return http::header_value_error();
    }
    auto response = http::file_response(200, std::move(file->body));
    response.headers.set("content-type", std::string(file->content_type));
    response.headers.set("cache-control", "private, max-age=86400");
    return response;
}

} // namespace

http::Response cover_art(const state::AppState& state, const SubsonicPrincipal& caller,
                         const SubsonicParams& params) {
    const auto key = param_first(params, "id");
    if (!key) {
        throw SubsonicError::missing();
    }
    const auto size = asked_size(params);
    std::optional<catalog::ResolvedArtwork> artwork;
    try {
        artwork = catalog::resolve_artwork(*state.db, caller.account_id, *key);
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
    if (!artwork) {
        throw SubsonicError::not_found();
    }
    auto response = cover_file(state, *artwork, size, true);
    if (!response) {
        throw SubsonicError::not_found();
    }
    return std::move(*response);
}

std::optional<http::Response> remembered_cover_art(const state::AppState& state,
                                                   const SubsonicPrincipal& caller,
                                                   const SubsonicParams& params) {
    const auto key = param_first(params, "id");
    if (!key || !state.db) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> size;
    try {
        size = asked_size(params);
    } catch (const SubsonicError&) {
        return std::nullopt; // the handler answers the refusal
    }
    const auto artwork = catalog::remembered_artwork(*state.db, caller.account_id, *key);
    return artwork ? cover_file(state, *artwork, size, false) : std::nullopt;
}

} // namespace tarnwick::subsonic::serving
