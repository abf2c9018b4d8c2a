#include "api/attention/operations.hpp"

#include "api/attention/attention.hpp"
#include "api/operations.hpp"
#include "openapi/attention_operations.hpp"
#include "json/attention_requests.hpp"

namespace tarnwick::api::attention {

std::span<const Operation> operations() {
    static const Operation table[] = {
        {.method = "GET",
         .path = "/api/v2/libraries/{library_id}/attention",
         .id = "attention_summary",
         .tag = "catalog",
         .access = Access::Read,
         .handler = attention_summary,
         .quick = attention_summary_at_once,
         .params = {{"library_id"}},
         .openapi = openapi::attention_summary_path_item},
        {.method = "GET",
         .path = "/api/v2/libraries/{library_id}/attention/credits",
         .id = "attention_credits",
         .tag = "catalog",
         .access = Access::Read,
         .handler = attention_credits,
         .params = {{"library_id"}},
         .openapi = openapi::attention_credits_path_item},
        {.method = "GET",
         .path = "/api/v2/libraries/{library_id}/attention/tracks",
         .id = "attention_tracks",
         .tag = "catalog",
         .access = Access::Read,
         .handler = attention_tracks,
         .params = {{"library_id"}},
         .query = &json::AttentionTracksQuery::declaration,
         .openapi = openapi::attention_tracks_path_item},
        {.method = "GET",
         .path = "/api/v2/libraries/{library_id}/credit-decisions",
         .id = "list_credit_decisions",
         .tag = "catalog",
         .access = Access::Read,
         .handler = list_credit_decisions,
         .params = {{"library_id"}},
         .openapi = openapi::list_credit_decisions_path_item},
        {.method = "POST",
         .path = "/api/v2/libraries/{library_id}/credit-decisions",
         .id = "create_credit_decision",
         .tag = "catalog",
         .access = Access::Write,
         .handler = create_credit_decision,
         .params = {{"library_id"}},
         .body = json_body<json::CreditDecisionRequest>,
         .openapi = openapi::create_credit_decision_path_item},
        {.method = "DELETE",
         .path = "/api/v2/libraries/{library_id}/credit-decisions/{decision_id}",
         .id = "delete_credit_decision",
         .tag = "catalog",
         .access = Access::Write,
         .handler = delete_credit_decision,
         .params = {{"library_id"}, {"decision_id"}},
         .openapi = openapi::delete_credit_decision_path_item},
    };
    return table;
}

} // namespace tarnwick::api::attention
