#include "json/oidc_requests.hpp"

namespace tarnwick {

namespace {

using json::Kind;
using json::Member;

constexpr Member oidc_complete_members[] = {
    json::member("flow", Kind::String),
    json::member("binding", Kind::String),
    json::member("state", Kind::String),
    json::member("code", Kind::String).optional(),
    json::member("error", Kind::String).optional(),
};

} // namespace

const json::RecordDecl OidcCompleteRequest::declaration{"OidcCompleteRequest",
                                                        oidc_complete_members};

OidcCompleteRequest OidcCompleteRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    OidcCompleteRequest out;
    out.flow = std::move(v[0].text);
    out.binding = std::move(v[1].text);
    out.state = std::move(v[2].text);
    out.code = json::optional_text(v[3]);
    out.error = json::optional_text(v[4]);
    return out;
}

} // namespace tarnwick
