#include "json/server_requests.hpp"

namespace tarnwick::json {

namespace {

constexpr json::Member update_check_members[] = {
    json::member("enabled", json::Kind::Bool),
};

} // namespace

const json::RecordDecl UpdateCheckRequest::declaration{"UpdateCheckRequest", update_check_members};

UpdateCheckRequest UpdateCheckRequest::from_body(std::string_view body) {
    const auto v = json::fit_body(declaration, body);
    return {v[0].flag};
}

} // namespace tarnwick::json
