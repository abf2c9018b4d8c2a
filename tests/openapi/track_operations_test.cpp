// The eight operations of a track's endpoints and the components they name, as the assembled
// document carries them.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "openapi/catalogue.hpp"
#include "openapi/schemas.hpp"
#include "openapi/track_operations.hpp"
#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

using served::document;
using served::operation;
using served::statuses;

std::string parameters(const bj::object& op) {
    std::string out;
    for (const auto& p : op.at("parameters").as_array()) {
        out += std::string(p.at("name").as_string()) + ":" + std::string(p.at("in").as_string()) +
               ":" + (p.at("required").as_bool() ? "1" : "0") + " ";
    }
    return out;
}

std::string content(const bj::object& op, std::string_view status, std::string_view type) {
    return bj::serialize(op.at("responses").at(status).at("content").at(type));
}

TEST(TrackOperations, EightOperationsWithTheirParametersAndAnswers) {
    const std::string track = "/api/v2/tracks/{track_id}";
    const std::string sheet = track + "/lyrics/{format}";
    const struct {
        std::string path, method, id, statuses, parameters;
        bool texts;
    } cases[] = {
        {"/api/v2/libraries/{library_id}/tracks", "get", "list_tracks", "200 401 404 422 ",
         "library_id:path:1 q:query:0 offset:query:0 limit:query:0 ", false},
        {track, "get", "get_track", "200 401 404 ", "track_id:path:1 ", false},
        {track, "patch", "update_track", "200 401 403 404 422 ", "track_id:path:1 ", true},
        {track + "/lyrics", "get", "get_track_lyrics", "200 401 404 ", "track_id:path:1 ", false},
        {sheet, "put", "put_track_lyrics", "200 401 403 404 413 422 ",
         "track_id:path:1 format:path:1 ", true},
        {sheet, "delete", "delete_track_lyrics", "204 401 403 404 ",
         "track_id:path:1 format:path:1 ", true},
        {track + "/lyrics/file", "get", "get_track_lyrics_file", "200 401 404 ",
         "track_id:path:1 format:query:0 ", true},
        {track + "/overrides", "get", "get_track_overrides", "200 401 404 ", "track_id:path:1 ",
         true},
    };
    for (const auto& c : cases) {
        const auto& op = operation(c.path, c.method);
        EXPECT_EQ(op.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(op.at("tags")), R"(["catalog"])") << c.id;
        EXPECT_EQ(statuses(op), c.statuses) << c.id;
        EXPECT_EQ(parameters(op), c.parameters) << c.id;
        EXPECT_EQ(op.contains("summary"), c.texts) << c.id;
        for (const auto& [status, response] : op.at("responses").as_object()) {
            if (status == "403") {
                continue; // the modifier's own
            }
            EXPECT_EQ(response.at("description").as_string(), "") << c.id << " " << status;
            const bool empty = status == "204" || status == "413";
            EXPECT_EQ(response.as_object().contains("content"), !empty) << c.id << " " << status;
        }
    }

    const auto& list = operation("/api/v2/libraries/{library_id}/tracks", "get");
    EXPECT_EQ(content(list, "200", "application/json"),
              R"({"schema":{"type":"array","items":{"$ref":"#/components/schemas/TrackRecord"}}})");
    EXPECT_EQ(bj::serialize(list.at("parameters").at(2).at("schema")),
              R"({"type":"integer","format":"int64"})");
    // The whole list's length beside each page, as the song list carries it.
    EXPECT_EQ(
        bj::serialize(list.at("responses").at("200").at("headers")),
        bj::serialize(operation("/api/v2/songs", "get").at("responses").at("200").at("headers")));
    EXPECT_TRUE(list.at("responses").at("200").at("headers").as_object().contains("X-Total-Count"));
    EXPECT_NE(std::string(list.at("description").as_string()).find("`X-Total-Count`"),
              std::string::npos);
    EXPECT_EQ(content(operation(track, "get"), "200", "application/json"),
              R"({"schema":{"$ref":"#/components/schemas/TrackDetail"}})");
    const auto& update = operation(track, "patch");
    EXPECT_EQ(content(update, "200", "application/json"),
              R"({"schema":{"$ref":"#/components/schemas/SongItem"}})");
    EXPECT_EQ(bj::serialize(update.at("requestBody")),
              R"({"content":{"application/json":{"schema":)"
              R"({"$ref":"#/components/schemas/TrackMetadataPatch"}}},"required":true})");
    const std::string description(update.at("description").as_string());
    EXPECT_NE(description.find("nobody.\n\nIt once replaced the whole set, which dropped every "
                               "correction a\nclient did not mention \u2014 another"),
              std::string::npos)
        << description;
    const auto& put = operation(sheet, "put");
    EXPECT_EQ(bj::serialize(put.at("requestBody").at("content")),
              R"({"application/octet-stream":{"schema":{"type":"array","items":)"
              R"({"type":"integer","format":"int32","minimum":0}}}})");
    EXPECT_EQ(put.at("summary").as_string(), "Uploads a lyrics sheet to a track.");
    EXPECT_NE(std::string(put.at("description").as_string())
                  .find("in any encoding the server's text decoding reads."),
              std::string::npos);
    EXPECT_EQ(put.at("parameters").at(1).at("description").as_string(), "lrc, txt or ttml");
    const auto& file = operation(track + "/lyrics/file", "get");
    EXPECT_EQ(content(file, "200", "application/octet-stream"), "{}");
    EXPECT_EQ(file.at("parameters").at(1).at("description").as_string(),
              "lrc, txt or ttml: one upload by name");
}

TEST(TrackOperations, ComponentsKeepTheirRequiredOrderAndShapes) {
    const auto& schemas = document().at("components").at("schemas");
    EXPECT_EQ(
        bj::serialize(schemas.at("TrackRecord").at("required")),
        R"(["id","library_id","relative_path","title","duration_ms","full_hash","available"])");
    EXPECT_EQ(bj::serialize(schemas.at("TrackOverrides").at("required")),
              R"(["source","overrides"])");
    EXPECT_EQ(bj::serialize(schemas.at("TrackSourceTags").at("required")), R"(["title"])");
    EXPECT_FALSE(schemas.at("TrackOverrideValues").as_object().contains("required"));
    EXPECT_EQ(bj::serialize(schemas.at("TrackOverrideValues").at("properties").at("artists")),
              R"({"type":["array","null"],"items":{"type":"string"}})");
    EXPECT_EQ(bj::serialize(schemas.at("StructuredLyrics").at("required")),
              R"(["displayTitle","lang","synced","line"])");
    EXPECT_EQ(bj::serialize(schemas.at("LyricsLine").at("required")), R"(["value"])");
    const auto& detail = schemas.at("TrackDetail").as_object();
    EXPECT_FALSE(detail.contains("type"));
    EXPECT_EQ(bj::serialize(detail.at("allOf").at(0)),
              R"({"$ref":"#/components/schemas/SongItem"})");
    EXPECT_EQ(bj::serialize(detail.at("allOf").at(1).at("required")), R"(["relative_path"])");
    EXPECT_EQ(detail.begin()->key(), "allOf");
}

TEST(TrackOperations, TheEditCollectsItsBodyThenTheSongThenTheErrors) {
    Registrations list;
    collect_operation(builtin_types(), update_track_path_item(), list);
    std::string names;
    for (const auto& entry : list) {
        names += entry.name + " ";
    }
    EXPECT_EQ(names, "TrackMetadataPatch SongItem ArtistRef ArtistRef Contributor ClipSummary "
                     "ArtistRef ErrorResponse ErrorResponse ErrorResponse ");
}

} // namespace
} // namespace tarnwick::openapi
