#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "openapi/catalogue.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

const bj::object& paths() {
    static const bj::value document = bj::parse(openapi_document().to_json());
    return document.at("paths").as_object();
}

TEST(AccountOperations, AdministratorsOperationsWithTheirResponses) {
    const auto& user = paths().at("/api/v2/admin/users/{username}").as_object();
    const auto& credential =
        paths().at("/api/v2/admin/users/{username}/subsonic-credential").as_object();
    const struct {
        const bj::object* operation;
        std::string id;
        std::string responses;
    } cases[] = {
        {&user.at("delete").as_object(), "delete_user",
         R"({"204":{"description":"Deleted, with everything the account owned, and recorded as )"
         R"(`account.deleted`"},"401":{"description":"","content":{"application/json":)"
         R"({"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}},"403":{"description":"",)"
         R"("content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}},)"
         R"("404":{"description":"No such account, or the caller's own","content":{"application/json":)"
         R"({"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}},"409":{"description":)"
         R"("`conflict`: the account owns a library, which would go with it; disable it instead",)"
         R"("content":{"application/json":{"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}}})"},
        {&credential.at("put").as_object(), "set_subsonic_credential", ""},
        {&credential.at("delete").as_object(), "revoke_subsonic_credential", ""},
    };
    for (const auto& c : cases) {
        const auto& operation = *c.operation;
        EXPECT_EQ(operation.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(operation.at("tags")), R"(["administration"])") << c.id;
        EXPECT_EQ(bj::serialize(operation.at("parameters")),
                  R"([{"name":"username","in":"path","required":true,"schema":{"type":"string"}}])")
            << c.id;
        EXPECT_FALSE(operation.contains("description")) << c.id;
        EXPECT_FALSE(operation.contains("summary")) << c.id;
        EXPECT_FALSE(operation.contains("security")) << c.id;
        if (!c.responses.empty()) {
            EXPECT_EQ(bj::serialize(operation.at("responses")), c.responses) << c.id;
        }
    }
    const auto& set = credential.at("put").as_object();
    std::string statuses;
    for (const auto& entry : set.at("responses").as_object()) {
        statuses += std::string(entry.key()) + " ";
    }
    EXPECT_EQ(statuses, "200 401 403 404 409 422 ");
    EXPECT_EQ(bj::serialize(set.at("requestBody")),
              R"({"content":{"application/json":{"schema":{"$ref":)"
              R"("#/components/schemas/SetSubsonicCredentialRequest"}}},"required":true})");
    EXPECT_EQ(set.at("responses").at("409").at("description").as_string(),
              "`subsonic_disabled`: the Subsonic API is turned off on this server "
              "(`TARNWICK_SUBSONIC_ENABLED=false`), so no Subsonic password is read or set");
}

} // namespace
} // namespace tarnwick::openapi
