// The update check's two operations and its four bodies in the served document.

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

TEST(ServerOperations, StatusAndAnswerWithTheirSummariesAndResponses) {
    const auto& get = served::operation("/api/v2/server/update", "get");
    EXPECT_EQ(get.at("operationId").as_string(), "get_server_update");
    EXPECT_EQ(bj::serialize(get.at("tags")), R"(["server"])");
    EXPECT_EQ(get.at("summary").as_string(),
              "The policy, the stored answer, the running version and the newest one\n"
              "known, while the check is on.");
    EXPECT_EQ(served::statuses(get), "200 401 403 ");
    EXPECT_FALSE(get.contains("security"));
    EXPECT_FALSE(get.contains("requestBody"));
    const auto& put = served::operation("/api/v2/server/update", "put");
    EXPECT_EQ(put.at("operationId").as_string(), "put_server_update");
    EXPECT_EQ(put.at("summary").as_string(),
              "Records whether the server may check, under `TARNWICK_UPDATE_CHECK=ask`;\n"
              "`409` when the environment has decided. A yes checks at once, in the\n"
              "background: the answer is the state before that check ends.");
    EXPECT_EQ(served::statuses(put), "200 401 403 409 ");
    EXPECT_EQ(bj::serialize(put.at("requestBody")),
              R"({"content":{"application/json":{"schema":{"$ref":"#/components/schemas/)"
              R"(UpdateCheckRequest"}}},"required":true})");
    for (const auto* operation : {&get, &put}) {
        for (const auto& entry : operation->at("responses").as_object()) {
            EXPECT_EQ(entry.value().at("description").as_string(), "") << entry.key();
        }
        EXPECT_EQ(
            bj::serialize(operation->at("responses").at("200").at("content")),
            R"({"application/json":{"schema":{"$ref":"#/components/schemas/UpdateStatus"}}})");
    }
}

TEST(ServerOperations, TheFourBodies) {
    const auto& schemas = served::document().at("components").at("schemas");
    const auto& status = schemas.at("UpdateStatus");
    EXPECT_EQ(served::keys(status.at("properties").as_object()),
              "channel checked_at current decision enabled failure latest policy "
              "update_available ");
    EXPECT_EQ(bj::serialize(status.at("required")),
              R"(["policy","enabled","current","channel","update_available"])");
    EXPECT_EQ(bj::serialize(status.at("properties").at("latest")),
              R"({"oneOf":[{"$ref":"#/components/schemas/Manifest","description":"The manifest )"
              R"(the last successful check read, while the check is on."},{"type":"null"}]})");
    EXPECT_EQ(bj::serialize(status.at("properties").at("channel")),
              R"({"$ref":"#/components/schemas/Channel","description":"The manifest this )"
              R"(version follows."})");
    EXPECT_EQ(bj::serialize(status.at("properties").at("checked_at")),
              R"({"type":["integer","null"],"format":"int64","description":"When the last )"
              R"(check ended, Unix epoch milliseconds."})");
    EXPECT_EQ(bj::serialize(schemas.at("Channel")),
              R"({"type":"string","description":"Which manifest a server reads: a )"
              R"(pre-release follows `beta.json`, which\nevery release moves, so it hears of )"
              R"(the stable version that follows it;\nany other version follows )"
              R"(`stable.json`.","enum":["stable","beta"]})");
    EXPECT_EQ(bj::serialize(schemas.at("UpdateCheckRequest").at("required")), R"(["enabled"])");
    EXPECT_EQ(schemas.at("UpdateCheckRequest").at("description").as_string(),
              "An administrator's answer to \"may this server check for updates?\".");
    const auto& manifest = schemas.at("Manifest");
    EXPECT_EQ(manifest.at("description").as_string(), "A channel manifest.");
    EXPECT_EQ(bj::serialize(manifest.at("required")), R"(["version","tag","published_at","page"])");
    EXPECT_EQ(bj::serialize(manifest.at("properties").at("notes").at("type")),
              R"(["string","null"])");
}

} // namespace
} // namespace tarnwick::openapi
