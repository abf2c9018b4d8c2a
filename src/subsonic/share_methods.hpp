#pragma once

// The Subsonic share methods: getShares, createShare, updateShare and deleteShare, over the
// shares service for the caller's own shares. Every write runs under a fresh operation id, so a
// retried call is a second write, never a replay.

#include <span>
#include <string_view>
#include <vector>

#include "services/app_state.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"
#include "subsonic/tree.hpp"
#include "util/uuid.hpp"

namespace tarnwick::subsonic {

// The tracks to share for the ids, in request order with repeats kept: a track id stands for
// itself, an album id for the album's available tracks the caller can see, by disc, number
// (missing numbers last), title ignoring case, then id. An id that is neither is 70; more than
// 400 tracks is 10 "Invalid parameters". A read failure escapes as `database::Error`.
std::vector<util::Uuid> share_track_ids(const database::Database& db, const util::Uuid& caller,
                                        std::span<const util::Uuid> ids);

// The handler of the four names (the dispatcher's last argument).
SubsonicNode share_method(const services::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name);

} // namespace tarnwick::subsonic
