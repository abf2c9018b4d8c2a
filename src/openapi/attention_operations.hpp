#pragma once

#include "openapi/model.hpp"

// The attention lists and the credit decisions of a library.
namespace tarnwick::openapi {

OpenApiOperation attention_summary_path_item();
OpenApiOperation attention_credits_path_item();
OpenApiOperation attention_tracks_path_item();
OpenApiOperation list_credit_decisions_path_item();
OpenApiOperation create_credit_decision_path_item();
OpenApiOperation delete_credit_decision_path_item();

} // namespace tarnwick::openapi
