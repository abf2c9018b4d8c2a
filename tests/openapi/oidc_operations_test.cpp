#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "api/operations.hpp"
#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

using served::operation;
using served::statuses;

constexpr std::string_view provider_only =
    "Not an administrator; or `provider_sign_in_required` in the provider-only mode, to any "
    "caller but a session the provider opened";

// The identity provider's area lists its ten operations together, in this order.
TEST(OidcOperations, TheTenOperationsAreListedTogetherInTheirOrder) {
    const auto rows = api::document_rows();
    std::size_t at = 0;
    while (at < rows.size() && rows[at].operation_id != "sign_in_methods") {
        ++at;
    }
    ASSERT_LE(at + 10, rows.size());
    const char* expected[] = {"sign_in_methods",   "oidc_start",      "oidc_complete",
                              "own_oidc_link",     "unlink_own_oidc", "issue_oidc_invitation",
                              "link_oidc_subject", "unlink_oidc",     "oauth_authorize",
                              "oauth_token"};
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(rows[at + i].operation_id, expected[i]);
    }
}

TEST(OidcOperations, ResponsesTagsBodiesParametersAndSecurity) {
    const struct {
        std::string_view path;
        std::string_view method;
        std::string_view id;
        std::string_view tag;
        std::string_view body; // the request body's component, or none
        std::string_view responses;
        bool username;
    } cases[] = {
        {"/api/v2/web/auth/methods", "get", "sign_in_methods", "authentication", "", "200 ", false},
        {"/api/v2/web/auth/oidc/start", "post", "oidc_start", "authentication", "OidcStartRequest",
         "200 400 401 403 404 409 422 503 ", false},
        {"/api/v2/web/auth/oidc/complete", "post", "oidc_complete", "authentication",
         "OidcCompleteRequest", "200 400 403 404 409 503 ", false},
        {"/api/v2/account/oidc", "get", "own_oidc_link", "account", "", "200 401 404 ", false},
        {"/api/v2/account/oidc", "delete", "unlink_own_oidc", "account", "OidcUnlinkRequest",
         "204 401 403 404 429 ", false},
        {"/api/v2/admin/users/{username}/oidc/invitation", "post", "issue_oidc_invitation",
         "administration", "", "200 401 403 404 ", true},
        {"/api/v2/admin/users/{username}/oidc", "put", "link_oidc_subject", "administration",
         "OidcSubjectRequest", "204 401 403 404 409 422 ", true},
        {"/api/v2/admin/users/{username}/oidc", "delete", "unlink_oidc", "administration", "",
         "204 401 403 404 ", true},
        {"/api/v2/oauth/authorize", "post", "oauth_authorize", "authentication", "AuthorizeRequest",
         "200 401 403 422 ", false},
        {"/api/v2/oauth/token", "post", "oauth_token", "authentication", "TokenRequest",
         "200 401 503 ", false},
    };
    for (const auto& c : cases) {
        const auto& op = operation(c.path, c.method);
        EXPECT_EQ(op.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(op.at("tags")), "[\"" + std::string(c.tag) + "\"]") << c.id;
        EXPECT_EQ(statuses(op), c.responses) << c.id;
        EXPECT_FALSE(op.contains("summary") || op.contains("description")) << c.id;
        if (c.body.empty()) {
            EXPECT_FALSE(op.contains("requestBody")) << c.id;
        } else {
            EXPECT_EQ(bj::serialize(op.at("requestBody")),
                      R"({"content":{"application/json":{"schema":{"$ref":"#/components/schemas/)" +
                          std::string(c.body) + R"("}}},"required":true})")
                << c.id;
        }
        if (c.username) {
            EXPECT_EQ(
                bj::serialize(op.at("parameters")),
                R"([{"name":"username","in":"path","required":true,"schema":{"type":"string"}}])")
                << c.id;
        } else {
            EXPECT_FALSE(op.contains("parameters")) << c.id;
        }
        // Only the token exchange is public; none gains the generic write responses.
        EXPECT_EQ(op.contains("security"), c.id == "oauth_token") << c.id;
        for (const auto& [status, response] : op.at("responses").as_object()) {
            if (status == "204") {
                EXPECT_EQ(bj::serialize(response), R"({"description":""})") << c.id;
            } else if (status != "200") {
                EXPECT_EQ(
                    bj::serialize(response.at("content")),
                    R"({"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}})")
                    << c.id << status;
            }
        }
    }
    EXPECT_EQ(bj::serialize(operation("/api/v2/oauth/token", "post").at("security")), "[]");
    EXPECT_EQ(operation("/api/v2/admin/users/{username}/oidc", "delete")
                  .at("responses")
                  .at("403")
                  .at("description")
                  .as_string(),
              "");
    for (const auto& [path, method] :
         {std::pair{"/api/v2/admin/users/{username}/oidc/invitation", "post"},
          {"/api/v2/admin/users/{username}/oidc", "put"}}) {
        EXPECT_EQ(operation(path, method).at("responses").at("403").at("description").as_string(),
                  provider_only);
    }
    EXPECT_EQ(bj::serialize(operation("/api/v2/web/auth/methods", "get").at("responses")),
              R"({"200":{"description":"","content":{"application/json":{"schema":{"$ref":)"
              R"("#/components/schemas/SignInMethods"}}}}})");
    EXPECT_EQ(operation("/api/v2/web/auth/oidc/complete", "post")
                  .at("responses")
                  .at("200")
                  .at("content")
                  .at("application/json")
                  .at("schema")
                  .at("$ref")
                  .as_string(),
              "#/components/schemas/OidcCompleted");
}

TEST(OidcOperations, TheComponentsAsTheDocumentHoldsThem) {
    const auto& schemas = served::document().at("components").at("schemas").as_object();
    const std::pair<const char*, const char*> cases[] = {
        {"SignInMethods",
         R"({"type":"object","description":"How the sign-in page offers to sign in.","required":)"
         R"(["password"],"properties":{"oidc":{"oneOf":[{"$ref":"#/components/schemas/OidcMethod",)"
         R"("description":"The provider, when one is configured."},{"type":"null"}]},"password":)"
         R"({"type":"boolean","description":"Whether the password form is offered."}}})"},
        {"OidcPurpose", R"({"type":"string","enum":["sign_in","link","setup"]})"},
        {"OidcCompleted",
         R"({"oneOf":[{"$ref":"#/components/schemas/WebAuthResponse"},{"$ref":)"
         R"("#/components/schemas/OidcLinked"}],"description":"What `complete` answers, as the )"
         R"(document describes it: a session, or for\nan owner's link [`OidcLinked`]. The )"
         R"(handler builds the response itself,\ncookies included, so this type only names the )"
         R"(two shapes."})"},
        {"AuthorizeRequest",
         R"({"type":"object","required":["client_id","redirect_uri","code_challenge",)"
         R"("device_name"],"properties":{"client_id":{"type":"string"},"code_challenge":)"
         R"({"type":"string"},"code_challenge_method":{"type":"string"},"device_name":{"type":)"
         R"("string","description":"Name recorded for the device this grant will create a )"
         R"(session for."},"redirect_uri":{"type":"string"},"state":{"type":["string","null"]}}})"},
        {"TokenRequest",
         R"({"type":"object","required":["code","code_verifier","client_id","redirect_uri"],)"
         R"("properties":{"client_id":{"type":"string"},"code":{"type":"string"},)"
         R"("code_verifier":{"type":"string"},"redirect_uri":{"type":"string"}}})"},
        {"OidcSubjectRequest",
         R"({"type":"object","required":["subject"],"properties":{"subject":{"type":"string",)"
         R"("description":"The `sub` this client receives from the provider for that person."}}})"},
        {"OidcInvitationResponse",
         R"({"type":"object","required":["address","expires_at"],"properties":{"address":)"
         R"({"type":"string","description":"The address to hand to the account's owner, shown )"
         R"(once. Its secret is\nin the fragment, which no request carries."},"expires_at":)"
         R"({"type":"integer","format":"int64"}}})"},
        {"OidcCompleteRequest",
         R"({"type":"object","required":["flow","binding","state"],"properties":{"binding":)"
         R"({"type":"string"},"code":{"type":["string","null"],"description":"The code the )"
         R"(provider brought back."},"error":{"type":["string","null"],"description":"The )"
         R"(provider's `error`, when it brought one instead."},"flow":{"type":"string"},)"
         R"("state":{"type":"string"}}})"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(bj::serialize(schemas.at(name)), expected) << name;
    }
    for (const char* name :
         {"OidcMethod", "OidcStartRequest", "OidcStartResponse", "OidcLinked", "OidcUnlinkRequest",
          "AuthorizeResponse", "OwnOidcLink", "OidcLink", "WebAuthResponse"}) {
        EXPECT_TRUE(schemas.contains(name)) << name;
    }
    const auto& start = schemas.at("OidcStartRequest").as_object();
    EXPECT_EQ(bj::serialize(start.at("required")), R"(["purpose","device_name"])");
    EXPECT_EQ(start.at("properties").at("purpose").at("$ref").as_string(),
              "#/components/schemas/OidcPurpose");
    EXPECT_EQ(bj::serialize(schemas.at("OidcStartResponse").at("required")),
              R"(["redirect_to","state","flow","binding","expires_at"])");
    // No served text names a design record.
    const std::string whole = bj::serialize(served::document());
    EXPECT_EQ(whole.find("RFC-0"), std::string::npos);
    EXPECT_EQ(whole.find("(decision"), std::string::npos);
}

} // namespace
} // namespace tarnwick::openapi
