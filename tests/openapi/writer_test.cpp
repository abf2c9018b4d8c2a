// The compact JSON form of the document records: member order, omission rules, map order and
// text escapes.
#include <gtest/gtest.h>

#include "openapi/model.hpp"
#include "openapi/path_items.hpp"

namespace tarnwick::openapi {
namespace {

OpenApiDocument minimal_document() {
    OpenApiDocument document;
    document.info.title = "T";
    document.info.version = "1";
    return document;
}

// The written JSON of the single path item under "/p".
std::string written_paths(const OpenApiDocument& document) {
    const std::string json = document.to_json();
    const auto start = json.find("\"paths\":") + 8;
    return json.substr(start, json.size() - start - 1);
}

OpenApiOperation operation_with_id(const char* id) {
    OpenApiOperation operation;
    operation.operation_id = id;
    return operation;
}

TEST(OpenApiWriter, MinimalDocumentHasThreeMembersInOrder) {
    OpenApiDocument document = minimal_document();
    EXPECT_EQ(document.to_json(),
              R"({"openapi":"3.1.0","info":{"title":"T","version":"1"},"paths":{}})");
    document.version_3_2 = true;
    EXPECT_EQ(document.to_json(),
              R"({"openapi":"3.2.0","info":{"title":"T","version":"1"},"paths":{}})");
}

TEST(OpenApiWriter, TopLevelMembersKeepTheirOrderAndPresenceRules) {
    OpenApiDocument document = minimal_document();
    document.external_docs = OpenApiExternalDocs{"https://x", std::nullopt, {}};
    document.json_schema_dialect = "";
    document.schema_uri = "";
    document.self_uri = "https://self";
    document.components = OpenApiComponents{};
    document.security = std::vector<OpenApiSecurityRequirement>{{{"bearer", {}}}};
    document.tags = std::vector<OpenApiTag>{OpenApiTag{"t", {}, "d", {}, {}, {}, {}}};
    document.servers = std::vector<OpenApiServer>{OpenApiServer{"https://s", {}, {}, {}, {}}};
    EXPECT_EQ(document.to_json(),
              R"({"openapi":"3.1.0","info":{"title":"T","version":"1"},)"
              R"("servers":[{"url":"https://s"}],"paths":{},"components":{},)"
              R"("security":[{"bearer":[]}],"tags":[{"name":"t","description":"d"}],)"
              R"("externalDocs":{"url":"https://x","description":null},)"
              R"("jsonSchemaDialect":"","$self":"https://self"})");
}

TEST(OpenApiWriter, InfoWritesContactAndLicenceMembersInOrder) {
    OpenApiDocument document = minimal_document();
    document.info.description = "D";
    document.info.contact = OpenApiContact{"N", std::nullopt, "e@x", {}};
    document.info.license = OpenApiLicense{"AGPL-3.0-only", "https://l", std::nullopt, {}};
    const std::string json = document.to_json();
    EXPECT_NE(json.find(R"("info":{"title":"T","description":"D","contact":{"name":"N",)"
                        R"("email":"e@x"},"license":{"name":"AGPL-3.0-only","url":"https://l"},)"
                        R"("version":"1"})"),
              std::string::npos)
        << json;
}

TEST(OpenApiWriter, PathsAreWrittenInByteOrderAndSlotsInSlotOrder) {
    OpenApiDocument document = minimal_document();
    for (const char* path : {"/health", "/api/v2/albums/{album_id}", "/api/v2/canvas/{h}",
                             "/api/v2/canvas-stream/{t}", "/api/v2/albums"}) {
        OpenApiPathItem item;
        item.slot(HttpSlot::Delete) = operation_with_id("d");
        item.slot(HttpSlot::Get) = operation_with_id("g");
        document.paths.insert(path, std::move(item));
    }
    const std::string op = R"({"get":{"operationId":"g","responses":{}},)"
                           R"("delete":{"operationId":"d","responses":{}}})";
    EXPECT_EQ(written_paths(document),
              "{\"/api/v2/albums\":" + op + ",\"/api/v2/albums/{album_id}\":" + op +
                  ",\"/api/v2/canvas-stream/{t}\":" + op + ",\"/api/v2/canvas/{h}\":" + op +
                  ",\"/health\":" + op + "}");
}

TEST(OpenApiWriter, QuerySlotAndAdditionalOperationsAreWrittenAfterTheOthers) {
    OpenApiDocument document = minimal_document();
    OpenApiPathItem item;
    item.slot(HttpSlot::Query) = operation_with_id("q");
    item.additional_operations.emplace("COPY", operation_with_id("c"));
    document.paths.insert("/p", std::move(item));
    EXPECT_EQ(written_paths(document),
              R"({"/p":{"query":{"operationId":"q","responses":{}},)"
              R"("additionalOperations":{"COPY":{"operationId":"c","responses":{}}}}})");
}

TEST(OpenApiWriter, MergingAPathKeepsTheFirstOperationOfASlot) {
    OpenApiPaths paths;
    OpenApiPathItem first;
    first.summary = "kept";
    first.slot(HttpSlot::Get) = operation_with_id("first");
    paths.insert("/p", std::move(first));
    OpenApiPathItem second;
    second.summary = "dropped";
    second.slot(HttpSlot::Get) = operation_with_id("second");
    second.slot(HttpSlot::Post) = operation_with_id("post");
    paths.insert("/p", std::move(second));

    ASSERT_EQ(paths.entries.size(), 1u);
    const OpenApiPathItem& item = paths.entries.at("/p");
    EXPECT_EQ(item.summary, "kept");
    EXPECT_EQ(item.slot(HttpSlot::Get)->operation_id, "first");
    EXPECT_EQ(item.slot(HttpSlot::Post)->operation_id, "post");
}

TEST(OpenApiWriter, OperationMembersFollowTheFixedOrder) {
    OpenApiOperation operation;
    operation.tags = std::vector<std::string>{"catalog"};
    operation.summary = "S";
    operation.description = "D";
    operation.operation_id = "op";
    operation.external_docs = OpenApiExternalDocs{"https://x", "docs", {}};
    OpenApiParameter parameter;
    parameter.name = "id";
    parameter.in = OpenApiParameterLocation::Path;
    parameter.required = true;
    parameter.schema = OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid);
    operation.add_parameter(parameter);
    OpenApiRequestBody body;
    body.add_content("application/json", OpenApiMediaType::of(OpenApiSchemaRef::component("Req")));
    body.required = true;
    operation.set_request_body(body);
    operation.add_response("204", OpenApiResponse{});
    operation.add_response("200", OpenApiResponse{});
    operation.deprecated = false;
    operation.security = std::vector<OpenApiSecurityRequirement>{};

    OpenApiDocument document = minimal_document();
    OpenApiPathItem item;
    item.slot(HttpSlot::Put) = operation;
    document.paths.insert("/p", std::move(item));
    EXPECT_EQ(written_paths(document),
              R"({"/p":{"put":{"tags":["catalog"],"summary":"S","description":"D",)"
              R"("operationId":"op","externalDocs":{"url":"https://x","description":"docs"},)"
              R"("parameters":[{"name":"id","in":"path","required":true,)"
              R"("schema":{"type":"string","format":"uuid"}}],)"
              R"("requestBody":{"content":{"application/json":{"schema":)"
              R"({"$ref":"#/components/schemas/Req"}}},"required":true},)"
              R"("responses":{"200":{"description":""},"204":{"description":""}},)"
              R"("deprecated":false,"security":[]}}})");
}

TEST(OpenApiWriter, ResponseContentKeepsInsertionOrderAndEmptyPartsAreLeftOut) {
    OpenApiResponse response;
    response.description = "ok";
    response.add_content("text/plain", OpenApiMediaType{});
    response.add_content("application/json", OpenApiMediaType{});
    OpenApiOperation operation;
    operation.add_response("200", response);
    OpenApiRequestBody empty_body;
    operation.set_request_body(empty_body);

    OpenApiDocument document = minimal_document();
    OpenApiPathItem item;
    item.slot(HttpSlot::Post) = operation;
    document.paths.insert("/p", std::move(item));
    EXPECT_EQ(written_paths(document),
              R"({"/p":{"post":{"requestBody":{"content":{}},"responses":{"200":)"
              R"({"description":"ok","content":{"text/plain":{},"application/json":{}}}}}}})");
}

TEST(OpenApiWriter, HeaderParameterWritesRequiredFalse) {
    OpenApiOperation operation;
    operation.add_parameter(uuid_header_parameter("x-tarnwick-device-id", "Device."));
    OpenApiDocument document = minimal_document();
    OpenApiPathItem item;
    item.slot(HttpSlot::Get) = operation;
    document.paths.insert("/p", std::move(item));
    EXPECT_EQ(written_paths(document),
              R"({"/p":{"get":{"parameters":[{"name":"x-tarnwick-device-id","in":"header",)"
              R"("description":"Device.","required":false,)"
              R"("schema":{"type":"string","format":"uuid"}}],"responses":{}}}})");
}

TEST(OpenApiWriter, TextsAreEscapedByteForByte) {
    OpenApiDocument document = minimal_document();
    document.info.title = "a\nb\"c\\d\te\x1f/\x7f\xc3\xa9\u2014";
    const std::string json = document.to_json();
    EXPECT_NE(json.find(R"("title":"a\nb\"c\\d\te\u001f/)"
                        "\x7f\xc3\xa9\xe2\x80\x94\""),
              std::string::npos)
        << json;
}

TEST(OpenApiWriter, ReferenceObjectWritesOnlyWhatIsSet) {
    std::string out;
    OpenApiSchema(OpenApiSchemaRef::component("ErrorResponse")).to_json(out);
    EXPECT_EQ(out, R"({"$ref":"#/components/schemas/ErrorResponse"})");

    OpenApiSchemaRef ref = OpenApiSchemaRef::component("A");
    ref.title = "T";
    ref.description = "D";
    ref.summary = "S";
    ref.read_only = true;
    ref.write_only = false;
    ref.default_value = JsonValue::integer(3);
    ref.retarget("B");
    out.clear();
    OpenApiSchema(ref).to_json(out);
    EXPECT_EQ(out, R"({"$ref":"#/components/schemas/B","description":"D","summary":"S",)"
                   R"("readOnly":true,"writeOnly":false,"default":3,"title":"T"})");
}

TEST(OpenApiWriter, PathItemShapesWriteOnlyWhatTheySet) {
    OpenApiOperation operation;
    operation.operation_id = "update_library";
    operation.add_parameter(path_parameter(
        "library_id", OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid)));
    operation.add_parameter(
        query_parameter("limit", OpenApiObjectSchema::of(OpenApiType::Integer), false));
    operation.set_request_body(json_request_body("LibraryUpdate"));
    operation.add_response("200", json_list_response("LibraryUpdated"));
    operation.add_response("404", json_response("ErrorResponse", "Not found"));
    OpenApiDocument document = minimal_document();
    OpenApiPathItem item;
    item.slot(HttpSlot::Patch) = operation;
    document.paths.insert("/p", std::move(item));
    EXPECT_EQ(written_paths(document),
              R"({"/p":{"patch":{"operationId":"update_library","parameters":[)"
              R"({"name":"library_id","in":"path","required":true,)"
              R"("schema":{"type":"string","format":"uuid"}},)"
              R"({"name":"limit","in":"query","required":false,"schema":{"type":"integer"}}],)"
              R"("requestBody":{"content":{"application/json":{"schema":)"
              R"({"$ref":"#/components/schemas/LibraryUpdate"}}},"required":true},)"
              R"("responses":{"200":{"description":"","content":{"application/json":)"
              R"({"schema":{"type":"array","items":{"$ref":"#/components/schemas/)"
              R"(LibraryUpdated"}}}}},"404":{"description":"Not found","content":)"
              R"({"application/json":{"schema":{"$ref":"#/components/schemas/)"
              R"(ErrorResponse"}}}}}}}})");
}

// Components and the reusable objects they hold.
std::string written_components(OpenApiComponents components) {
    OpenApiDocument document = minimal_document();
    document.components = std::move(components);
    const std::string json = document.to_json();
    const auto start = json.find("\"components\":") + 13;
    return json.substr(start, json.size() - start - 1);
}

TEST(OpenApiWriter, ComponentsWriteOnlyMapsWithEntries) {
    EXPECT_EQ(written_components({}), "{}");

    OpenApiComponents components;
    components.schemas.emplace("b", OpenApiObjectSchema::of(OpenApiType::String));
    components.schemas.emplace("B", OpenApiObjectSchema::of(OpenApiType::Integer));
    components.schemas.emplace("Ba", OpenApiObjectSchema::of(OpenApiType::Boolean));
    // Keys compare as bytes: a non-ASCII key (0xC3 ...) after every ASCII one.
    components.schemas.emplace("\xc3\xa9", OpenApiObjectSchema::of(OpenApiType::Null));
    components.schemas.emplace("_", OpenApiObjectSchema::of(OpenApiType::Number));
    EXPECT_EQ(written_components(components),
              R"({"schemas":{"B":{"type":"integer"},"Ba":{"type":"boolean"},)"
              R"("_":{"type":"number"},"b":{"type":"string"},)"
              "\"\xc3\xa9\":{\"type\":\"null\"}}}");
}

TEST(OpenApiWriter, SecuritySchemesOfEachKind) {
    OpenApiComponents components;
    OpenApiSecurityScheme bearer;
    bearer.kind = OpenApiSecurityScheme::Http{OpenApiHttpAuthScheme::Bearer, std::nullopt};
    bearer.description = "D";
    components.security_schemes.emplace("a", bearer);
    OpenApiSecurityScheme key;
    key.kind = OpenApiSecurityScheme::ApiKey{OpenApiApiKeyLocation::Query, "k"};
    components.security_schemes.emplace("b", key);
    OpenApiSecurityScheme oauth;
    oauth.kind = OpenApiSecurityScheme::OAuth2{};
    components.security_schemes.emplace("c", oauth);
    OpenApiSecurityScheme with_flow;
    OpenApiOAuthFlow flow;
    flow.kind = OpenApiOAuthFlowKind::DeviceAuthorization;
    flow.device_authorization_url = "https://d";
    flow.token_url = "https://t";
    with_flow.kind = OpenApiSecurityScheme::OAuth2{{{"device", flow}}, std::nullopt};
    with_flow.deprecated = false;
    components.security_schemes.emplace("d", with_flow);
    EXPECT_EQ(written_components(components),
              R"({"securitySchemes":{"a":{"type":"http","scheme":"bearer","description":"D"},)"
              R"("b":{"type":"apiKey","in":"query","name":"k"},"c":{"type":"oauth2","flows":{}},)"
              R"("d":{"type":"oauth2","flows":{"device":{"deviceAuthorizationUrl":"https://d",)"
              R"("tokenUrl":"https://t","scopes":{}}},"deprecated":false}}})");
}

TEST(OpenApiWriter, ReusableObjectsWriteTheirPresentMembersOnly) {
    OpenApiComponents components;
    components.examples.emplace("a", OpenApiExample{});
    OpenApiExample serialized;
    serialized.serialized_value = "";
    components.examples.emplace("b", serialized);
    OpenApiLink link;
    link.server = OpenApiServer{"https://s", {}, {}, {}, {}};
    components.links.emplace("l", link);
    OpenApiHeader header;
    header.deprecated = false;
    header.example = JsonValue::null();
    components.headers.emplace("h", header);
    OpenApiMediaType media;
    media.example = JsonValue::null();
    components.media_types.emplace("m", media);
    components.media_types.emplace("r", OpenApiSchemaRef::component("X"));
    EXPECT_EQ(written_components(components),
              R"({"examples":{"a":{},"b":{"serializedValue":""}},)"
              R"("headers":{"h":{"deprecated":false,"example":null}},)"
              R"("links":{"l":{"server":{"url":"https://s"}}},)"
              R"("mediaTypes":{"m":{"example":null},"r":{"$ref":"#/components/schemas/X"}}})");
}

TEST(OpenApiWriter, ServerVariablesWriteAPresentEmptyEnum) {
    OpenApiDocument document = minimal_document();
    OpenApiServer server;
    server.url = "https://{h}";
    server.variables.emplace();
    server.variables->emplace(
        "h", OpenApiServerVariable{"x", std::nullopt, std::vector<std::string>{}, {}});
    server.variables->emplace("i", OpenApiServerVariable{"y", "D", std::nullopt, {}});
    document.servers = std::vector<OpenApiServer>{server};
    EXPECT_NE(document.to_json().find(R"("servers":[{"url":"https://{h}","variables":{)"
                                      R"("h":{"default":"x","enum":[]},)"
                                      R"("i":{"default":"y","description":"D"}}}])"),
              std::string::npos);
}

TEST(OpenApiWriter, CloneSharesNothingWithItsSource) {
    auto source = std::make_unique<OpenApiDocument>(minimal_document());
    OpenApiPathItem item;
    item.slot(HttpSlot::Get) = operation_with_id("g");
    source->paths.insert("/p", std::move(item));
    const std::string before = source->to_json();

    OpenApiDocument copy = source->clone();
    copy.paths.entries.at("/p").slot(HttpSlot::Get)->operation_id = "changed";
    EXPECT_EQ(source->to_json(), before);
    source.reset();
    EXPECT_NE(copy.to_json().find("changed"), std::string::npos);
}

} // namespace
} // namespace tarnwick::openapi
