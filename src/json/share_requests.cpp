#include "json/share_requests.hpp"

namespace tarnwick::json {

using json::Kind;
using json::Member;
using json::RecordDecl;

namespace {

constexpr Member create_share_members[] = {
    json::list_member("track_ids", Kind::Uuid),
    json::member("description", Kind::String).optional(),
    json::member("expires_at", Kind::I64).optional(),
    json::member("max_visits", Kind::I64).optional(),
};

constexpr Member update_share_members[] = {
    json::member("description", Kind::String).optional(),
    json::member("expires_at", Kind::I64).optional(),
    json::member("max_visits", Kind::I64).optional(),
    json::list_member("clear", Kind::String).defaulted(),
};

} // namespace

const RecordDecl CreateShareRequest::declaration{"CreateShareRequest", create_share_members};
const RecordDecl UpdateShareRequest::declaration{"UpdateShareRequest", update_share_members};

CreateShareRequest CreateShareRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return CreateShareRequest{json::uuids(v[0]), json::optional_text(v[1]), json::opt_integer(v[2]),
                              json::opt_integer(v[3])};
}

UpdateShareRequest UpdateShareRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return UpdateShareRequest{json::optional_text(v[0]), json::opt_integer(v[1]),
                              json::opt_integer(v[2]), json::texts(v[3])};
}

} // namespace tarnwick::json
