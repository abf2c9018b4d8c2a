#pragma once

#include "http/message.hpp"
#include "services/app_state.hpp"

// A library's audio quality: re-analysis requested by its owners and managers.
namespace tarnwick::quality_api {

// POST /api/v2/libraries/{library_id}/quality/analysis: 202 without a body once the library's
// measurements are deleted and the analysis is woken; 404 for a listener, a stranger or an
// unknown library alike.
http::Response request_quality_analysis(const services::AppState& state, http::Request& request);

} // namespace tarnwick::quality_api
