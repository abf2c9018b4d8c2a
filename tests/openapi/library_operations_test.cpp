#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "api/operations.hpp"
#include "served_document.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

using served::paths;

const bj::object& operation_at(std::string_view route, std::string_view method) {
    return paths().at(route).at(method).as_object();
}

std::string joined(const bj::object& operation, std::string_view member) {
    std::string out;
    if (member == "responses") {
        for (const auto& entry : operation.at("responses").as_object()) {
            out += std::string(entry.key()) + " ";
        }
    } else if (operation.contains("parameters")) {
        for (const auto& parameter : operation.at("parameters").as_array()) {
            out += std::string(parameter.at("name").as_string()) + " ";
        }
    }
    return out;
}

std::string json_schema(const bj::object& operation, std::string_view status) {
    return bj::serialize(
        operation.at("responses").at(status).at("content").at("application/json").at("schema"));
}

TEST(LibraryOperations, NineteenOperationsWithTheirParametersAndResponses) {
    const std::string library = "/api/v2/libraries/{library_id}";
    const struct {
        std::string route;
        std::string method;
        std::string id;
        std::string tag;
        std::string parameters;
        std::string responses;
        std::string success; // the component of the success answer, "" when none
    } cases[] = {
        {library + "/scans", "post", "start_scan", "catalog", "library_id full ",
         "202 401 403 404 ", "ScanQueuedResponse"},
        {library + "/scans", "get", "list_scans", "catalog", "library_id offset limit ",
         "200 401 403 404 422 ", ""},
        {"/api/v2/libraries", "get", "list_libraries", "catalog", "", "200 401 ", ""},
        {"/api/v2/libraries", "post", "create_library", "administration", "", "201 401 403 422 ",
         "CreateLibraryResponse"},
        {library + "/members/{user_id}", "put", "set_library_member", "administration",
         "library_id user_id ", "204 401 403 404 422 ", ""},
        {library + "/members/{user_id}", "delete", "remove_library_member", "administration",
         "library_id user_id ", "204 401 403 404 ", ""},
        {"/api/v2/scans/{scan_id}", "get", "scan_status", "catalog", "scan_id ", "200 401 404 ",
         "ScanJobRecord"},
        {"/api/v2/scans/{scan_id}/events", "get", "scan_events", "catalog", "scan_id ", "200 404 ",
         ""},
        {library + "/events/ack", "put", "library_events_ack", "libraries", "library_id ",
         "204 401 403 422 ", ""},
        {library + "/members", "get", "list_library_members", "administration", "library_id ",
         "200 401 404 ", ""},
        {library + "/events", "get", "library_events", "catalog", "library_id after limit ",
         "200 401 404 409 422 ", "LibraryEventPage"},
        {library + "/tree", "get", "library_tree", "catalog", "library_id path offset limit ",
         "200 401 404 422 ", "DiskListing"},
        {library, "patch", "update_library", "administration", "library_id ",
         "200 401 403 404 409 422 ", "LibraryUpdated"},
        {library, "delete", "delete_library", "administration", "library_id ",
         "200 202 401 403 404 409 422 ", "LibraryDeleted"},
        {library + "/settings", "get", "library_settings", "administration", "library_id ",
         "200 401 403 404 ", "LibrarySettings"},
        {library + "/unavailable-tracks", "get", "unavailable_tracks", "catalog",
         "library_id offset limit ", "200 401 404 422 ", "UnavailableTracks"},
        {library + "/unavailable-tracks/purge", "post", "purge_unavailable_tracks", "catalog",
         "library_id ", "200 401 403 404 409 422 ", "PurgeOutcome"},
        {library + "/purged-tracks", "get", "purged_tracks", "catalog", "library_id offset limit ",
         "200 401 404 422 ", "UnavailableTracks"},
        {library + "/purged-tracks/restore", "post", "restore_purged_tracks", "catalog",
         "library_id ", "200 401 403 404 422 ", "RestoreOutcome"},
    };
    for (const auto& c : cases) {
        const auto& operation = operation_at(c.route, c.method);
        EXPECT_EQ(operation.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(operation.at("tags")), "[\"" + c.tag + "\"]") << c.id;
        EXPECT_EQ(joined(operation, "parameters"), c.parameters) << c.id;
        EXPECT_EQ(joined(operation, "responses"), c.responses) << c.id;
        if (operation.contains("parameters")) {
            for (const auto& parameter : operation.at("parameters").as_array()) {
                EXPECT_TRUE(parameter.at("required").as_bool()) << c.id;
                EXPECT_FALSE(parameter.as_object().contains("description")) << c.id;
            }
        }
        if (operation.contains("requestBody")) {
            EXPECT_TRUE(operation.at("requestBody").at("required").as_bool()) << c.id;
        }
        if (!c.success.empty()) {
            const std::string status(c.responses.substr(0, 3));
            EXPECT_EQ(json_schema(operation, status),
                      R"({"$ref":"#/components/schemas/)" + c.success + "\"}")
                << c.id;
        }
        for (const auto& entry : operation.at("responses").as_object()) {
            if (entry.key().starts_with("4")) {
                EXPECT_EQ(json_schema(operation, entry.key()),
                          R"({"$ref":"#/components/schemas/ErrorResponse"})")
                    << c.id << " " << entry.key();
            }
        }
    }
}

TEST(LibraryOperations, TextsBodiesAndShapes) {
    const std::string library = "/api/v2/libraries/{library_id}";
    const auto& ack = operation_at(library + "/events/ack", "put");
    EXPECT_EQ(ack.at("summary").as_string(), "One page of a library's change feed.");
    const std::string description(ack.at("description").as_string());
    EXPECT_EQ(std::count(description.begin(), description.end(), '\n'), 11);
    EXPECT_TRUE(description.ends_with("may not know.")) << description;
    const auto& events = operation_at(library + "/events", "get");
    EXPECT_FALSE(events.contains("summary"));
    EXPECT_FALSE(events.contains("description"));
    // Texts refer to nothing outside this document.
    for (const auto& [route, method] : {std::pair{library + "/tree", "get"},
                                        {library, "patch"},
                                        {library, "delete"},
                                        {library + "/unavailable-tracks/purge", "post"},
                                        {library + "/members", "get"}}) {
        const auto& operation = operation_at(route, method);
        const auto text = bj::serialize(operation);
        EXPECT_EQ(text.find("RFC"), std::string::npos) << route;
        EXPECT_EQ(text.find("M4"), std::string::npos) << route;
        EXPECT_FALSE(operation.contains("description") && route != library + "/members") << route;
    }

    EXPECT_EQ(json_schema(operation_at(library + "/members", "get"), "200"),
              R"({"type":"array","items":{"$ref":"#/components/schemas/LibraryMember"}})");
    EXPECT_EQ(bj::serialize(operation_at(library, "patch").at("requestBody")),
              R"({"content":{"application/json":{"schema":)"
              R"({"$ref":"#/components/schemas/LibraryUpdate"}}},"required":true})");
    EXPECT_EQ(bj::serialize(operation_at(library + "/purged-tracks/restore", "post")
                                .at("requestBody")
                                .at("content")
                                .at("application/json")),
              R"({"schema":{"$ref":"#/components/schemas/PurgeRequest"}})");
    EXPECT_FALSE(ack.at("responses").at("204").as_object().contains("content"));
    const auto& tree = operation_at(library + "/tree", "get").at("parameters").as_array();
    EXPECT_EQ(bj::serialize(tree.at(1).at("schema")), R"({"type":"string"})");
    EXPECT_EQ(bj::serialize(tree.at(2).at("schema")), R"({"type":"integer","format":"int64"})");
    EXPECT_EQ(tree.at(2).at("in").as_string(), "query");
}

TEST(LibraryOperations, ComponentsOfTheAdministrationBodies) {
    static const bj::value document = bj::parse(api::openapi_document().to_json());
    const auto& schemas = document.at("components").at("schemas").as_object();
    const auto required = [&](std::string_view name) {
        const auto& schema = schemas.at(name).as_object();
        return schema.contains("required") ? bj::serialize(schema.at("required")) : "";
    };
    EXPECT_EQ(required("LibraryUpdate"), "");
    EXPECT_EQ(required("DeleteLibraryRequest"), "");
    EXPECT_EQ(required("PurgeRequest"), "");
    EXPECT_EQ(required("LibraryUpdated"), "");
    EXPECT_EQ(required("UnavailableTrack"),
              R"(["id","relative_path","title","duration_ms","unavailable_since",)"
              R"("playlist_entries","favorites","plays"])");
    EXPECT_EQ(required("DiskListing"),
              R"(["path","folder_total","track_total","folders","tracks"])");
    EXPECT_EQ(required("LibraryEventPage"),
              R"(["events","next_cursor","has_more","purged_through"])");
    EXPECT_EQ(bj::serialize(schemas.at("LibraryMember").at("properties").at("role")),
              R"({"type":"string"})");
    EXPECT_EQ(bj::serialize(schemas.at("SetLibraryMemberRequest").at("properties").at("role")),
              R"({"$ref":"#/components/schemas/LibraryRole"})");
    EXPECT_EQ(bj::serialize(schemas.at("LibraryUpdated").at("properties").at("scan_id").at("type")),
              R"(["string","null"])");
    EXPECT_EQ(bj::serialize(schemas.at("DiskTrack").at("properties").at("song")),
              R"({"$ref":"#/components/schemas/SongItem"})");
    for (const auto name : {"LibrarySettings", "LibraryDeleted", "LibraryEventAckRequest",
                            "DiskFolder", "UnavailableTracks", "PurgeOutcome", "RestoreOutcome"}) {
        EXPECT_TRUE(schemas.contains(name)) << name;
    }
}

} // namespace
} // namespace tarnwick::openapi
