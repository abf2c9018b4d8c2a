#pragma once

#include "http/message.hpp"
#include "state/app_state.hpp"

// A library's audio quality: its verdict counts, its files worst first and one track's numbers
// and spectrogram for its members; re-analysis requested by its owners and managers.
namespace tarnwick::api::quality {

// POST /api/v2/libraries/{library_id}/quality/analysis: 202 without a body once the library's
// measurements are deleted and the analysis is woken; 404 for a listener, a stranger or an
// unknown library alike.
http::Response request_quality_analysis(const state::AppState& state, http::Request& request);

// GET /api/v2/libraries/{library_id}/quality: the verdict counts and the analysis state.
http::Response quality_summary(const state::AppState& state, http::Request& request);
// GET /api/v2/libraries/{library_id}/quality/tracks: one page, worst first.
http::Response quality_tracks(const state::AppState& state, http::Request& request);
// GET /api/v2/tracks/{track_id}/quality: one track's verdict, numbers and spectrum.
http::Response track_quality(const state::AppState& state, http::Request& request);

// GET /api/v2/tracks/{track_id}/spectrogram: the picture FFmpeg draws (WebP, or JPEG without
// libwebp) with its entity tag, 304 for a matching If-None-Match once access is checked, 429
// with `retry-after: 2` while the account or the server is drawing as many as it may.
http::Response track_spectrogram(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::quality
