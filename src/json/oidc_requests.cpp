#include "json/oidc_requests.hpp"

namespace tarnwick::json {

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

constexpr Member oidc_unlink_members[] = {
    json::member("password", Kind::String),
};

constexpr Member oidc_subject_members[] = {
    json::member("subject", Kind::String),
};

constexpr Member authorize_members[] = {
    json::member("client_id", Kind::String),
    json::member("redirect_uri", Kind::String),
    json::member("code_challenge", Kind::String),
    json::member("code_challenge_method", Kind::String).defaulted(),
    json::member("state", Kind::String).optional(),
    json::member("device_name", Kind::String),
};

constexpr Member token_members[] = {
    json::member("code", Kind::String),
    json::member("code_verifier", Kind::String),
    json::member("client_id", Kind::String),
    json::member("redirect_uri", Kind::String),
};

} // namespace

const json::RecordDecl OidcUnlinkRequest::declaration{"OidcUnlinkRequest", oidc_unlink_members};
const json::RecordDecl OidcSubjectRequest::declaration{"OidcSubjectRequest", oidc_subject_members};
const json::RecordDecl AuthorizeRequest::declaration{"AuthorizeRequest", authorize_members};
const json::RecordDecl TokenRequest::declaration{"TokenRequest", token_members};

OidcUnlinkRequest OidcUnlinkRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text)};
}

OidcSubjectRequest OidcSubjectRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text)};
}

AuthorizeRequest AuthorizeRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    AuthorizeRequest out;
    out.client_id = std::move(v[0].text);
    out.redirect_uri = std::move(v[1].text);
    out.code_challenge = std::move(v[2].text);
    out.code_challenge_method = v[3].set() ? std::move(v[3].text) : std::string("S256");
    out.state = json::optional_text(v[4]);
    out.device_name = std::move(v[5].text);
    return out;
}

TokenRequest TokenRequest::from_body(std::string_view body) {
    auto v = json::fit_body(declaration, body);
    return {std::move(v[0].text), std::move(v[1].text), std::move(v[2].text), std::move(v[3].text)};
}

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

} // namespace tarnwick::json
