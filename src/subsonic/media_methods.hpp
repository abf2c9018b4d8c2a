#pragma once

#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "services/app_state.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"

// The Subsonic methods that answer with media rather than an envelope: `stream` and `download`
// through track serving, `getCoverArt` from the artwork store. A failure is SubsonicError,
// except a range track serving cannot satisfy (416) and a busy transcoder (429), whose own
// answers pass through.
namespace tarnwick::subsonic::media_methods {

// `id` is looked up before any other parameter is checked, so an unknown id is 70 whatever
// else is wrong. A download is the stored file as it is, with `content-disposition: attachment`.
http::Response stream(const services::AppState& state, const SubsonicPrincipal& caller,
                      const SubsonicParams& params, std::optional<std::string_view> range,
                      bool download);

// The stored image unchanged (no resizing), `cache-control: private, max-age=86400`.
http::Response cover_art(const services::AppState& state, const SubsonicPrincipal& caller,
                         const SubsonicParams& params);

} // namespace tarnwick::subsonic::media_methods
