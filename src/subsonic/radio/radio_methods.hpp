#pragma once

// The Subsonic internet radio methods: getInternetRadioStations, createInternetRadioStation,
// updateInternetRadioStation and deleteInternetRadioStation, over the radio services for the
// caller's own stations. They never pass an image address: a new station has none, and an
// update leaves the image and its artwork as the JSON API set them.

#include <string_view>

#include "state/app_state.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"
#include "subsonic/tree.hpp"

namespace tarnwick::subsonic::radio {

// The handler of the four names (the dispatcher's last argument).
SubsonicNode radio_method(const state::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name);

} // namespace tarnwick::subsonic::radio
