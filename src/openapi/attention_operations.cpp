#include "openapi/attention_operations.hpp"

#include "openapi/path_items.hpp"

namespace tarnwick::openapi {

OpenApiOperation attention_summary_path_item() {
    OpenApiOperation operation;
    operation.summary = "How many items each list of the page holds, in display order.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_response("200", json_list_response("AttentionCount"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation attention_credits_path_item() {
    OpenApiOperation operation;
    operation.summary = "The joined credits waiting for a decision, each with its fragments.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_response("200", json_list_response("CreditCandidate"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation attention_tracks_path_item() {
    OpenApiOperation operation;
    operation.summary = "One page of the tracks in one category. `422` for a category that is not\n"
                        "a track category.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_parameter(
        query_parameter("category", OpenApiObjectSchema::of(OpenApiType::String), true));
    operation.add_parameter(query_parameter(
        "offset", OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64), false));
    operation.add_parameter(query_parameter(
        "limit", OpenApiObjectSchema::of(OpenApiType::Integer, KnownFormat::Int64), false));
    operation.add_response("200", json_list_response("AttentionTrack"));
    add_error_responses(operation, {"401", "404", "422"});
    return operation;
}

OpenApiOperation list_credit_decisions_path_item() {
    OpenApiOperation operation;
    operation.summary = "The library's decisions, newest first.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_response("200", json_list_response("CreditDecisionRecord"));
    add_error_responses(operation, {"401", "404"});
    return operation;
}

OpenApiOperation create_credit_decision_path_item() {
    OpenApiOperation operation;
    operation.set_request_body(json_request_body("CreditDecisionRequest"));
    operation.summary =
        "Splits a joined credit or keeps it whole, and applies that at once. `409`\n"
        "when the credit already has a decision, `422` for an artist that is not a\n"
        "candidate.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_response("201", json_response("CreditDecisionRecord"));
    add_error_responses(operation, {"401", "404", "409", "422"});
    return operation;
}

OpenApiOperation delete_credit_decision_path_item() {
    OpenApiOperation operation;
    operation.summary = "Removes a decision and restores what the library holds without it.";
    operation.add_parameter(uuid_path_parameter("library_id"));
    operation.add_parameter(uuid_path_parameter("decision_id"));
    operation.add_response("204", OpenApiResponse{});
    add_error_responses(operation, {"401", "404"});
    return operation;
}

} // namespace tarnwick::openapi
