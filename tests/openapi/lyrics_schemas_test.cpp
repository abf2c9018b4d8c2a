// The lyrics answer's components as the document shows them.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/operations.hpp"

namespace tarnwick::openapi {
namespace {

TEST(LyricsSchemas, ListSheetAndLineComponents) {
    const auto schemas = boost::json::parse(api::openapi_document().to_json())
                             .at("components")
                             .at("schemas")
                             .as_object();
    EXPECT_EQ(boost::json::serialize(schemas.at("LyricsList")),
              R"({"type":"object","required":["trackId","structuredLyrics"],"properties":{)"
              R"("structuredLyrics":{"type":"array","items":)"
              R"({"$ref":"#/components/schemas/StructuredLyrics"}},)"
              R"("trackId":{"type":"string","format":"uuid"}}})");
    const auto& sheet = schemas.at("StructuredLyrics").as_object();
    EXPECT_EQ(boost::json::serialize(sheet.at("required")),
              R"(["displayTitle","lang","synced","line"])");
    std::vector<std::string> names;
    for (const auto& property : sheet.at("properties").as_object()) {
        names.emplace_back(property.key());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"displayArtist", "displayTitle", "lang", "line",
                                               "source", "synced"}));
    const std::string source = boost::json::serialize(sheet.at("properties").at("source"));
    EXPECT_NE(source.find(R"("type":["string","null"])"), std::string::npos) << source;
    EXPECT_NE(source.find("Where this sheet came from"), std::string::npos);
    EXPECT_EQ(source.find("RFC"), std::string::npos);
    EXPECT_EQ(boost::json::serialize(schemas.at("LyricsLine")),
              R"({"type":"object","required":["value"],"properties":{)"
              R"("start":{"type":["integer","null"],"format":"int64"},)"
              R"("value":{"type":"string"}}})");
}

} // namespace
} // namespace tarnwick::openapi
