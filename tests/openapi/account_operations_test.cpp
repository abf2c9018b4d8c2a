#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <algorithm>

#include "api/operations.hpp"
#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

using served::paths;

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
         R"({"202":{"description":"Begun, and carried on by the server: an account with many )"
         R"(plays takes longer than a request may. `Location` is the address of its progress )"
         R"((`get_deletion`), which answers 404 once it has landed","headers":{"Location":)"
         R"({"schema":{"type":"string"},"description":"`/api/v2/admin/deletions/{id}`"}},)"
         R"("content":{"application/json":{"schema":{"$ref":)"
         R"("#/components/schemas/DeletionProgress"}}}},)"
         R"("204":{"description":"Deleted, with everything the account owned, and recorded as )"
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

TEST(AccountOperations, ListCreateAndUpdateUsers) {
    const auto& users = paths().at("/api/v2/admin/users").as_object();
    const auto& list = users.at("get").as_object();
    EXPECT_EQ(bj::serialize(list),
              R"({"tags":["administration"],"operationId":"list_users","responses":{"200":)"
              R"({"description":"","content":{"application/json":{"schema":{"type":"array",)"
              R"("items":{"$ref":"#/components/schemas/UserItem"}}}}},"401":{"description":"",)"
              R"("content":{"application/json":{"schema":{"$ref":"#/components/schemas/)"
              R"(ErrorResponse"}}}},"403":{"description":"","content":{"application/json":)"
              R"({"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}}}})");
    const auto& create = users.at("post").as_object();
    EXPECT_FALSE(create.contains("parameters"));
    EXPECT_FALSE(create.at("responses").as_object().contains("404"));
    EXPECT_EQ(create.at("responses").at("409").at("description").as_string(),
              "The username is taken, or the `oidc_subject` is another account's");
    EXPECT_EQ(create.at("requestBody").at("content").at("application/json").at("schema"),
              bj::parse(R"({"$ref":"#/components/schemas/CreateUserRequest"})"));

    const auto& update = paths().at("/api/v2/admin/users/{username}").at("patch").as_object();
    std::string statuses;
    for (const auto& entry : update.at("responses").as_object()) {
        statuses += std::string(entry.key()) + " ";
    }
    EXPECT_EQ(statuses, "200 401 403 404 409 422 ");
    EXPECT_EQ(bj::serialize(update.at("parameters")),
              R"([{"name":"username","in":"path","required":true,"schema":{"type":"string"}}])");
    EXPECT_FALSE(update.contains("security"));
}

TEST(AccountOperations, OwnCredentialOperationsCarryTheirTexts) {
    const auto& own = paths().at("/api/v2/subsonic-credential").as_object();
    const auto& status = own.at("get").as_object();
    EXPECT_EQ(bj::serialize(status.at("tags")), R"(["account"])");
    EXPECT_EQ(status.at("summary").as_string(),
              "Whether this account holds a Subsonic credential.");
    EXPECT_EQ(bj::serialize(status.at("responses").at("200")),
              R"({"description":"","content":{"application/json":{"schema":{"oneOf":[{"$ref":)"
              R"("#/components/schemas/SubsonicCredentialStatus"},{"type":"null"}]}}}})");
    EXPECT_FALSE(status.at("responses").as_object().contains("403"));
    EXPECT_FALSE(status.at("responses").as_object().contains("404"));
    const std::string rotation(own.at("put").at("description").as_string());
    EXPECT_EQ(rotation.substr(rotation.rfind('\n') + 1),
              "see [`tarnwick::services::rotate_own_subsonic_credential`].");
    EXPECT_EQ(std::count(rotation.begin(), rotation.end(), '\n'), 9);
    EXPECT_EQ(rotation.find("RFC"), std::string::npos);
    const auto& revoke = own.at("delete").as_object();
    EXPECT_EQ(revoke.at("responses").at("403").at("description").as_string(), "");
    EXPECT_FALSE(revoke.at("responses").at("204").as_object().contains("content"));
    for (const char* method : {"get", "put", "delete"}) {
        EXPECT_FALSE(own.at(method).as_object().contains("parameters")) << method;
        EXPECT_FALSE(own.at(method).as_object().contains("security")) << method;
    }
}

TEST(AccountOperations, ComponentsOfTheAccountBodies) {
    static const bj::value document = bj::parse(api::openapi_document().to_json());
    const auto& schemas = document.at("components").at("schemas");
    EXPECT_EQ(
        bj::serialize(schemas.at("UpdateUserRequest")),
        R"({"type":"object","properties":{"disabled":{"type":["boolean","null"]},)"
        R"("library_ids":{"type":["array","null"],"items":{"type":"string","format":"uuid"}},)"
        R"("role":{"oneOf":[{"$ref":"#/components/schemas/AccountRole"},{"type":"null"}]},)"
        R"("subsonic_password":{"type":["string","null"]},)"
        R"("web_password":{"type":["string","null"]}}})");
    EXPECT_EQ(bj::serialize(schemas.at("UserItem").at("required")),
              R"(["id","username","role","disabled","has_subsonic_credential",)"
              R"("has_web_password","folder_ids","created_by_provider",)"
              R"("role_managed_by_provider"])");
    // The listing says whether an account can sign in to the web side at all, and how an
    // administrator gives it a web password.
    const std::string web(schemas.at("UserItem")
                              .at("properties")
                              .at("has_web_password")
                              .at("description")
                              .as_string());
    EXPECT_NE(web.find("createUser"), std::string::npos) << web;
    EXPECT_NE(web.find("PATCH /api/v2/admin/users/{username}"), std::string::npos) << web;
    EXPECT_EQ(schemas.at("UserItem").at("properties").at("has_web_password").at("type"), "boolean");
    EXPECT_EQ(bj::serialize(schemas.at("CreateUserRequest").at("required")),
              R"(["username","role"])");
    EXPECT_EQ(bj::serialize(schemas.at("SubsonicCredentialStatus").at("required")),
              R"(["created_at","updated_at"])");
    for (const char* name : {"UserItem", "CreateUserRequest"}) {
        EXPECT_EQ(bj::serialize(schemas.at(name)).find("decision"), std::string::npos) << name;
    }
}

} // namespace
} // namespace tarnwick::openapi
