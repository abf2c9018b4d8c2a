#include "api/oidc/operations.hpp"

#include "api/oidc/oauth.hpp"
#include "api/oidc/oidc.hpp"
#include "api/oidc/oidc_links.hpp"
#include "api/operations.hpp"
#include "openapi/oidc_operations.hpp"
#include "json/oidc_requests.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::oidc {

std::span<const Operation> operations() {
    static const Operation table[] = {
        // Sign-in through the identity provider; each route decides its caller's standing itself.
        {.method = "GET",
         .path = "/api/v2/web/auth/methods",
         .id = "sign_in_methods",
         .tag = "authentication",
         .handler = sign_in_methods,
         .on_io_thread = true,
         .openapi = openapi::sign_in_methods_path_item},
        {.method = "POST",
         .path = "/api/v2/web/auth/oidc/start",
         .id = "oidc_start",
         .tag = "authentication",
         .handler = oidc_start,
         .body = json_body<json::OidcStartRequest>,
         .openapi = openapi::oidc_start_path_item},
        {.method = "POST",
         .path = "/api/v2/web/auth/oidc/complete",
         .id = "oidc_complete",
         .tag = "authentication",
         .handler = oidc_complete,
         .body = json_body<json::OidcCompleteRequest>,
         .openapi = openapi::oidc_complete_path_item},
        // Own link and its removal answer 404 without a provider before anyone is authenticated,
        // so they authenticate themselves.
        {.method = "GET",
         .path = "/api/v2/account/oidc",
         .id = "own_oidc_link",
         .tag = "account",
         .handler = own_oidc_link,
         .openapi = openapi::own_oidc_link_path_item},
        {.method = "DELETE",
         .path = "/api/v2/account/oidc",
         .id = "unlink_own_oidc",
         .tag = "account",
         .handler = unlink_own_oidc,
         .body = json_body<json::OidcUnlinkRequest>,
         .openapi = openapi::unlink_own_oidc_path_item},
        {.method = "POST",
         .path = "/api/v2/admin/users/{username}/oidc/invitation",
         .id = "issue_oidc_invitation",
         .tag = "administration",
         .access = Access::Admin,
         .handler = issue_oidc_invitation,
         .openapi = openapi::issue_oidc_invitation_path_item},
        {.method = "PUT",
         .path = "/api/v2/admin/users/{username}/oidc",
         .id = "link_oidc_subject",
         .tag = "administration",
         .access = Access::Admin,
         .handler = link_oidc_subject,
         .body = json_body<json::OidcSubjectRequest>,
         .openapi = openapi::link_oidc_subject_path_item},
        {.method = "DELETE",
         .path = "/api/v2/admin/users/{username}/oidc",
         .id = "unlink_oidc",
         .tag = "administration",
         .access = Access::Admin,
         .handler = unlink_oidc,
         .openapi = openapi::unlink_oidc_path_item},
        {.method = "POST",
         .path = "/api/v2/oauth/authorize",
         .id = "oauth_authorize",
         .tag = "authentication",
         .access = Access::Write,
         .handler = oauth_authorize,
         .body = json_body<json::AuthorizeRequest>,
         .openapi = openapi::oauth_authorize_path_item},
        {.method = "POST",
         .path = "/api/v2/oauth/token",
         .id = "oauth_token",
         .tag = "authentication",
         .handler = oauth_token,
         .body = json_body<json::TokenRequest>,
         .openapi = openapi::oauth_token_path_item},
    };
    return table;
}

} // namespace tarnwick::api::oidc
