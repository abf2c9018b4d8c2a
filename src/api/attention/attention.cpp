#include "api/attention/attention.hpp"

#include "api/attention/attention_json.hpp"
#include "api/auth/access.hpp"
#include "api/libraries/library_json.hpp"
#include "api/remembered_answer.hpp"
#include "catalog/identity.hpp"
#include "catalog/remembered.hpp"
#include "http/api_error.hpp"
#include "http/kept_answer.hpp"
#include "services/library/attention.hpp"
#include "services/library/credit_decisions.hpp"
#include "json/attention_requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::attention {

namespace {

const storage::Database& database_of(const state::AppState& state) {
    if (!state.db) {
        throw http::ApiErrorException(http::ApiError::Kind::ServiceUnavailable);
    }
    return *state.db;
}

// The answer's text, written once by `write` and kept (with its compressed forms) until a commit
// writes a table its read looked at. A refusal or a failed read is thrown, never kept.
template <class Write>
http::Response kept_answer(const state::AppState& state, http::Request& request,
                           storage::VerifiedKind kind, const std::string& scope, Write&& write) {
    database_of(state);
    return remembered_answer(state, request, kind, scope, std::forward<Write>(write));
}

std::string page_scope(const util::Uuid& library, const json::AttentionTracksQuery& query) {
    return library.to_string() + "\n" + query.category + "\n" +
           (query.offset ? std::to_string(*query.offset) : "-") + "\n" +
           (query.limit ? std::to_string(*query.limit) : "-");
}

} // namespace

http::Response attention_summary(const state::AppState& state, http::Request& request) {
    const util::Uuid library = auth::path_id(request, "library_id");
    const util::Uuid account = auth::caller(request).account_id;
    return kept_answer(state, request, storage::VerifiedKind::AttentionSummary, library.to_string(),
                       [&](std::string& out) {
                           const auto counts = services::library::attention_summary(
                               database_of(state), account, library);
                           to_json(out, counts);
                       });
}

std::optional<http::Response> attention_summary_at_once(const state::AppState& state,
                                                        http::Request& request) {
    // Only a summary this account was answered while its tables stand, in a form already made;
    // anything else goes to a worker and is answered there.
    const auto library = util::Uuid::parse_any(request.param("library_id").value_or(""));
    if (!library) {
        return std::nullopt;
    }
    return remembered_answer_at_once(state, request, storage::VerifiedKind::AttentionSummary,
                                     library->to_string());
}

http::Response attention_tracks(const state::AppState& state, http::Request& request) {
    const util::Uuid library = auth::path_id(request, "library_id");
    const auto query = json::AttentionTracksQuery::from_query(request.query);
    const util::Uuid account = auth::caller(request).account_id;
    const auto category = services::library::parse_category(query.category);
    if (!category) {
        throw http::ApiErrorException(http::ApiError::Kind::Validation);
    }
    return kept_answer(state, request, storage::VerifiedKind::AttentionPage,
                       page_scope(library, query), [&](std::string& out) {
                           const auto page = services::library::attention_tracks(
                               database_of(state), account, library, *category, query.offset,
                               query.limit);
                           to_json(out, page);
                       });
}

http::Response attention_credits(const state::AppState& state, http::Request& request) {
    const util::Uuid library = auth::path_id(request, "library_id");
    const util::Uuid account = auth::caller(request).account_id;
    const auto& db = database_of(state);
    return kept_answer(state, request, storage::VerifiedKind::AttentionCredits, library.to_string(),
                       [&](std::string& out) {
                           const auto list = services::library::candidates(
                               db, tarnwick::catalog::PidRules::of(db), account, library);
                           to_json(out, list);
                       });
}

http::Response list_credit_decisions(const state::AppState& state, http::Request& request) {
    const util::Uuid library = auth::path_id(request, "library_id");
    const util::Uuid account = auth::caller(request).account_id;
    const auto list = services::library::list_decisions(database_of(state), account, library);
    return http::json_response([&](std::string& out) {
        json::write_record_list(out, list,
                                [](std::string& o, const auto& d) { libraries::to_json(o, d); });
    });
}

http::Response create_credit_decision(const state::AppState& state, http::Request& request) {
    const util::Uuid library = auth::path_id(request, "library_id");
    const auto& body = request.body_as<json::CreditDecisionRequest>();
    const util::Uuid account = auth::caller(request).account_id;
    database_of(state);
    const auto record =
        services::library::create_decision(state, account, library, body.artist_id,
                                           body.split ? storage::rows::CreditDecisionKind::Split
                                                      : storage::rows::CreditDecisionKind::Keep,
                                           request.context.deadline);
    return http::json_response([&](std::string& out) { libraries::to_json(out, record); }, 201);
}

http::Response delete_credit_decision(const state::AppState& state, http::Request& request) {
    const util::Uuid library = auth::path_id(request, "library_id");
    const util::Uuid decision = auth::path_id(request, "decision_id");
    const util::Uuid account = auth::caller(request).account_id;
    database_of(state);
    services::library::remove_decision(state, account, library, decision, request.context.deadline);
    return http::empty_response(204);
}

} // namespace tarnwick::api::attention
