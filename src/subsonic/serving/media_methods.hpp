#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "media/stream.hpp"
#include "state/app_state.hpp"
#include "storage/rows/user_rows.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"

// The Subsonic methods that answer with media rather than an envelope: `stream` and `download`
// through track serving, `getCoverArt` from the artwork store. A failure is SubsonicError,
// except a range track serving cannot satisfy (416) and a busy transcoder (429), whose own
// answers pass through.
namespace tarnwick::subsonic::serving {

// `id` is looked up before any other parameter is checked, so an unknown id is 70 whatever
// else is wrong. A download is the stored file as it is, with `content-disposition: attachment`.
http::Response stream(const state::AppState& state, const SubsonicPrincipal& caller,
                      const SubsonicParams& params, std::optional<std::string_view> range,
                      bool download);

// The transcode of a stream, from the first `format` and `maxBitRate` values (a `maxBitRate` of 0
// given as none): a download is raw; a non-empty `format` or a `maxBitRate` decides without the
// profile (a recognised format; else mp3 when the source's bit rate is unknown or above the
// limit, raw otherwise); with neither, `profile` decides (none: raw). The bit rate is set only
// for a transcode, from `maxBitRate` or the profile.
using ProfileLookup = std::function<std::optional<storage::rows::TranscodeTarget>()>;
media::TranscodeRequest choose_transcode(bool download, std::optional<std::string_view> format,
                                         std::optional<std::uint32_t> max_bitrate,
                                         std::optional<std::int64_t> source_bitrate,
                                         const ProfileLookup& profile);

// The stored image, or with a `size` (an unsigned 32-bit number, else 10 "Invalid number"; 0
// counts as none) its copy scaled down to exactly that size when the stored image is larger;
// `cache-control: private, max-age=86400`. A copy not made in time is the busy answer (429), passed
// through.
http::Response cover_art(const state::AppState& state, const SubsonicPrincipal& caller,
                         const SubsonicParams& params);

// `cover_art`'s answer when the caller's cover was resolved since the last commit (no database
// read) and its file opens; nothing otherwise, and `cover_art` answers.
std::optional<http::Response> remembered_cover_art(const state::AppState& state,
                                                   const SubsonicPrincipal& caller,
                                                   const SubsonicParams& params);

} // namespace tarnwick::subsonic::serving
