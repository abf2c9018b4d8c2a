// The canvas and music-video operations of the document, and the body of a placed canvas.

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

TEST(MediaOperations, CanvasAndClipOperationsWithTheirStatusesAndBodies) {
    const struct {
        std::string path;
        std::string method;
        std::string id;
        std::string statuses;
        std::string parameter;
        std::string answer; // the 200 body's component, if any
    } cases[] = {
        {"/api/v2/canvas/{canvas_hash}", "get", "canvas_by_hash", "200 206 304 401 404 416 ",
         "canvas_hash", ""},
        {"/api/v2/tracks/{track_id}/canvas", "get", "canvas_for_track", "200 206 304 401 404 416 ",
         "track_id", ""},
        {"/api/v2/tracks/{track_id}/canvas", "put", "put_canvas",
         "200 401 403 404 409 413 422 503 ", "track_id", "CanvasResponse"},
        {"/api/v2/tracks/{track_id}/canvas", "delete", "delete_canvas", "204 401 403 404 ",
         "track_id", ""},
        {"/api/v2/tracks/{track_id}/canvas-ticket", "post", "create_canvas_ticket",
         "200 401 403 404 ", "track_id", "StreamTicketResponse"},
        {"/api/v2/canvas-stream/{ticket}", "get", "canvas_with_ticket", "200 206 304 404 416 ",
         "ticket", ""},
        {"/api/v2/tracks/{track_id}/clip", "get", "clip_for_track", "200 206 401 404 416 ",
         "track_id", ""},
        {"/api/v2/tracks/{track_id}/clip-ticket", "post", "create_clip_ticket", "200 401 403 404 ",
         "track_id", "StreamTicketResponse"},
        {"/api/v2/clip-stream/{ticket}", "get", "clip_with_ticket", "200 206 404 416 ", "ticket",
         ""},
    };
    for (const auto& c : cases) {
        const auto& operation = served::operation(c.path, c.method);
        EXPECT_EQ(operation.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(operation.at("tags")), R"(["media"])") << c.id;
        EXPECT_EQ(served::statuses(operation), c.statuses) << c.id;
        EXPECT_EQ(operation.at("parameters").at(0).at("name").as_string(), c.parameter) << c.id;
        const auto& ok = operation.at("responses").as_object().begin()->value().as_object();
        EXPECT_EQ(
            ok.contains("content") && ok.at("content").as_object().contains("application/json")
                ? std::string(
                      ok.at("content").at("application/json").at("schema").at("$ref").as_string())
                : "",
            c.answer.empty() ? "" : "#/components/schemas/" + c.answer)
            << c.id;
    }
    // The two ticket routes take no credential; the others take the bearer.
    for (const auto& path : {"/api/v2/canvas-stream/{ticket}", "/api/v2/clip-stream/{ticket}"}) {
        EXPECT_EQ(bj::serialize(served::operation(path, "get").at("security")), "[]") << path;
    }
    EXPECT_FALSE(served::operation("/api/v2/tracks/{track_id}/clip", "get").contains("security"));
    EXPECT_EQ(bj::serialize(served::operation("/api/v2/tracks/{track_id}/canvas", "put")
                                .at("requestBody")
                                .at("content")
                                .at("application/octet-stream")
                                .at("schema")
                                .at("type")),
              R"("array")");
}

TEST(MediaOperations, APlacedCanvasAnswersWithItsAddressHashFormatAndSize) {
    const auto& schema = served::document().at("components").at("schemas").at("CanvasResponse");
    EXPECT_EQ(bj::serialize(schema.at("required")), R"(["url","hash","format","byte_size"])");
    EXPECT_EQ(schema.at("description").as_string(), "What a placed canvas answers with.");
    const auto& properties = schema.at("properties");
    EXPECT_EQ(bj::serialize(properties.at("byte_size")), R"({"type":"integer","format":"int64"})");
    EXPECT_EQ(bj::serialize(properties.at("hash")), R"({"type":"string"})");
    EXPECT_EQ(properties.at("url").at("description").as_string(),
              "Where the bytes are, addressed by content. Immutable under this URL.");
    EXPECT_EQ(properties.at("format").at("description").as_string(),
              "`mp4` or `webm`, decided by reading the bytes rather than by trusting\n"
              "what the request called them.");
}

} // namespace
} // namespace tarnwick::openapi
