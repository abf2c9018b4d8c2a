#pragma once

#include <optional>

#include "http/message.hpp"
#include "state/app_state.hpp"

// A library's attention lists and its decisions on joined artist credits, for its owners and
// managers only: everyone else, administrators included, is answered 404 as if the library did
// not exist.
namespace tarnwick::api::attention {

// GET /api/v2/libraries/{library_id}/attention: the twelve counts in display order.
// Kept as its text until a commit writes a table it read; a kept one is answered on the I/O side
// by attention_summary_at_once when its form is made.
http::Response attention_summary(const state::AppState& state, http::Request& request);
std::optional<http::Response> attention_summary_at_once(const state::AppState& state,
                                                        http::Request& request);
// GET /api/v2/libraries/{library_id}/attention/tracks: one page of one track category; 422 for
// a word that is no track category or a bad page, before the caller's place is looked at. The
// page's text, and the candidates' below, are kept until a commit writes a table they read.
http::Response attention_tracks(const state::AppState& state, http::Request& request);
// GET /api/v2/libraries/{library_id}/attention/credits: the joined credits waiting.
http::Response attention_credits(const state::AppState& state, http::Request& request);

// GET /api/v2/libraries/{library_id}/credit-decisions: newest first.
http::Response list_credit_decisions(const state::AppState& state, http::Request& request);
// POST /api/v2/libraries/{library_id}/credit-decisions: 201 with the decision committed.
http::Response create_credit_decision(const state::AppState& state, http::Request& request);
// DELETE /api/v2/libraries/{library_id}/credit-decisions/{decision_id}: 204.
http::Response delete_credit_decision(const state::AppState& state, http::Request& request);

} // namespace tarnwick::api::attention
