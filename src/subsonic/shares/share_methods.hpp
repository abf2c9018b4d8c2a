#pragma once

// The Subsonic share methods: getShares, createShare, updateShare and deleteShare, over the
// shares service for the caller's own shares. Every write runs under a fresh operation id, so a
// retried call is a second write, never a replay.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.hpp"
#include "subsonic/credential_inputs.hpp"
#include "subsonic/params.hpp"
#include "subsonic/tree.hpp"
#include "util/uuid.hpp"

namespace tarnwick::subsonic::shares {

// The tracks to share for the ids, in request order with repeats kept: a track id stands for
// itself, an album id for the album's available tracks the caller can see, by disc, number
// (missing numbers last), title ignoring case, then id. An id that is neither is 70; more than
// 400 tracks is 10 "Invalid parameters". A read failure escapes as `storage::Error`.
std::vector<util::Uuid> share_track_ids(const storage::Database& db, const util::Uuid& caller,
                                        std::span<const util::Uuid> ids);

// The handler of the four names (the dispatcher's last argument). Share addresses are built on
// `TARNWICK_PUBLIC_URL` when it is set, else on the request's `origin` (its scheme and `Host`,
// see `shares::request_origin`), else they are the relative path.
SubsonicNode share_method(const state::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name,
                          const std::optional<std::string>& origin);
// The dispatcher's entry: no request origin known.
SubsonicNode share_method(const state::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name);
// Whether the method answers shares with their addresses (getShares, createShare, updateShare).
bool answers_shares(std::string_view name) noexcept;

} // namespace tarnwick::subsonic::shares
