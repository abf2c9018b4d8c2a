#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include "api/operations.hpp"

namespace tarnwick::openapi {
namespace {

namespace bj = boost::json;

TEST(TranscodingOperations, ThreeOperationsOnOnePathWithTheirBodiesAndResponses) {
    const bj::value document = bj::parse(api::openapi_document().to_json());
    const auto& path = document.at("paths").at("/api/v2/transcoding-profiles").as_object();
    const struct {
        std::string method;
        std::string id;
        std::string statuses;
        std::string body; // the request body's schema, empty for none
    } cases[] = {
        {"get", "get_transcoding_profiles", "200 401 ", ""},
        {"put", "put_transcoding_profile", "200 401 403 409 422 ",
         R"({"$ref":"#/components/schemas/TranscodingProfileRequest"})"},
        {"delete", "delete_transcoding_profile", "204 401 403 422 ", ""},
    };
    for (const auto& c : cases) {
        const auto& operation = path.at(c.method).as_object();
        EXPECT_EQ(operation.at("operationId").as_string(), c.id);
        EXPECT_EQ(bj::serialize(operation.at("tags")), R"(["transcoding-profiles"])") << c.id;
        std::string statuses;
        for (const auto& entry : operation.at("responses").as_object()) {
            statuses += std::string(entry.key()) + " ";
        }
        EXPECT_EQ(statuses, c.statuses) << c.id;
        EXPECT_FALSE(operation.contains("summary") || operation.contains("description")) << c.id;
        EXPECT_EQ(
            operation.contains("requestBody")
                ? bj::serialize(
                      operation.at("requestBody").at("content").at("application/json").at("schema"))
                : "",
            c.body)
            << c.id;
    }
    EXPECT_EQ(bj::serialize(path.at("delete").at("parameters")),
              R"([{"name":"client","in":"query","description":"The override to remove; left )"
              R"(out, the default","required":false,"schema":{"type":"string"}}])");
    const auto& request =
        document.at("components").at("schemas").at("TranscodingProfileRequest").as_object();
    EXPECT_EQ(bj::serialize(request.at("required")), R"(["format"])");
    EXPECT_EQ(bj::serialize(request.at("properties").at("bitrate").at("minimum")), "0");
    EXPECT_FALSE(request.at("properties").at("format").as_object().contains("enum"));
}

} // namespace
} // namespace tarnwick::openapi
