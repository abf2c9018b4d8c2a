#include "json/attention_requests.hpp"

#include "json/query.hpp"

namespace tarnwick::json {

namespace {

using json::Kind;
using json::Member;

constexpr std::string_view decision_words[] = {"split", "keep"};

constexpr Member credit_decision_members[] = {
    json::member("artist_id", Kind::Uuid),
    json::enum_member("decision", decision_words),
};

constexpr Member attention_tracks_members[] = {
    json::member("category", Kind::String),
    json::member("offset", Kind::I64).optional(),
    json::member("limit", Kind::I64).optional(),
};

} // namespace

const json::RecordDecl CreditDecisionRequest::declaration{"CreditDecisionRequest",
                                                          credit_decision_members};
const json::RecordDecl AttentionTracksQuery::declaration{"AttentionTracksQuery",
                                                         attention_tracks_members};

CreditDecisionRequest CreditDecisionRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {v[0].uuid, v[1].variant == 0};
}

AttentionTracksQuery AttentionTracksQuery::from_query(std::string_view query) {
    auto v = json::decode_query(declaration, query);
    return {std::move(v[0].text), json::opt_integer(v[1]), json::opt_integer(v[2])};
}

} // namespace tarnwick::json
