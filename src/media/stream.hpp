#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "media/tools.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"
#include "json/requests.hpp"

// Track serving: the one place that decides how a track or a downloaded episode is answered.
namespace tarnwick::media {

// Which replay gain a transcode applies; the JSON stream routes always pass `Off`.
enum class ReplayGainMode : std::uint8_t { Off, Track, Album };

// What one stream asks for.
struct TranscodeRequest {
    json::TranscodeFormat format = json::TranscodeFormat::Raw;
    std::optional<std::uint32_t> bitrate; // kbit/s
    std::uint64_t offset_ms = 0;
    // A live transcode announces its estimated length (and sends exactly that many bytes), so a
    // player can seek in it; without it a live transcode asked without a range goes out
    // chunked. A range (bytes=0- included) is served either way, against the estimate.
    bool estimate_length = false;
    // `Raw` from `offset_ms` above 0: the stored audio from that time, copied into its own
    // container by FFmpeg (`copy_target`), without a length. Without it (and for a
    // file that cannot be copied) such a request is refused.
    bool copy_from_offset = false;
};

// The gain of a transcode in hundredths of a dB: the mode's pair (else the other pair) with a
// finite gain, clamped to -60..18 dB, lowered so the peak stays at full scale, rounded half
// away from zero and saturated. Nothing for `Off`, for no usable gain, and for a result of 0.
std::optional<std::int32_t> replay_gain_hundredths(const storage::rows::TrackMediaSource& source,
                                                   ReplayGainMode mode);

// The answer for the source, once the caller has found it and checked access: 404 when it is
// unavailable, 404 with a WARN when its path is refused, the stored file with ranges for `Raw`
// (422 with an offset or a bit rate, except the copy `copy_from_offset` asks for), and for a
// transcode 422 for a bit rate outside 32..512 or an offset past the duration. The bit rate is
// a ceiling: the transcode is made, keyed and estimated at `encoder_bitrate` of it. A
// transcode is answered from the cache with ranges when its entry exists; otherwise the answer is a
// live transcode (teed into the cache when it starts at 0 and no other writer holds its key), or,
// for an offset asked with a bounded range from 0, the offset's entry once a fill has made it. A
// live transcode is laid out as a file of its estimated length (`transcode_estimate`): a range past
// byte 0 starts FFmpeg at the time of its first byte and answers 206 against the estimate (never
// cached; 416 with the estimate from a first byte past it, and 416 without a size when the duration
// is unknown). A live seek by `offset_ms` also starts a background fill of the whole track. `range`
// is the request's visible-ASCII `range` header. The answer has no `content-disposition`. Throws
// media::MediaError (429 Busy when no transcode slot is free); Internal without `tools` (the
// state's media tools, none outside a booted server) for a transcode or a copy from an offset.
http::Response serve_track(MediaTools* tools, const storage::rows::TrackMediaSource& source,
                           const TranscodeRequest& request, const util::Uuid& account,
                           std::optional<std::string_view> range, ReplayGainMode mode);

// `serve_track`'s answer for the stored file itself (format `Raw`, no offset, no bit rate) when
// it succeeds: 200 or 206 with the same headers, for a file reached by plain names below the
// library's root (`open_plain_media_file`: no link, every name in the kernel's caches, so the
// I/O side never waits for a disk). Nothing for anything else (unavailable, a link on the way,
// names not cached, no such file, not a regular file, a range it cannot serve), which is left
// to `serve_track` on a worker so that it is answered and logged there; nothing is logged
// here. The file is opened afresh every time.
std::optional<http::Response> serve_stored_at_once(const storage::rows::TrackMediaSource& source,
                                                   std::optional<std::string_view> range);

} // namespace tarnwick::media
