// The assembled document: info, probes, tags, components, the two modifiers, independence from
// registration order, and serving.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "api/operations.hpp"
#include "openapi/catalogue.hpp"
#include "openapi/path_items.hpp"
#include "openapi/schemas.hpp"
#include "openapi/serve.hpp"
#include "tarnwick/build_info.hpp"
#include "util/logging.hpp"

namespace tarnwick::openapi {
namespace {

const std::string& document_json() {
    static const std::string json = api::openapi_document().to_json();
    return json;
}

boost::json::object parsed_document() {
    return boost::json::parse(document_json()).as_object();
}

TEST(OpenApiDocumentAssembly, BeginsWithVersionAndInfo) {
    const std::string expected_start =
        std::string(R"({"openapi":"3.1.0","info":{"title":"Tarnwick Server API",)"
                    R"("description":"Self-hosted Tarnwick music server v2.","contact":{)"
                    R"("name":"Tarnwick Server maintainers","email":")") +
        build_info::maintainer_contact + R"("},"license":{"name":"AGPL-3.0-only","url":")" +
        licence_link() + R"("},"version":"2.4.0"},"paths":{)";
    EXPECT_EQ(document_json().rfind(expected_start, 0), 0u) << document_json();
    EXPECT_FALSE(parsed_document().contains("servers"));
}

TEST(OpenApiDocumentAssembly, ProbesArePublicOperationsUnderTheirTag) {
    const auto paths = parsed_document().at("paths").as_object();
    EXPECT_EQ(boost::json::serialize(paths.at("/health")),
              R"({"get":{"tags":["probes"],"operationId":"health","responses":{"200":)"
              R"({"description":"","content":{"application/json":{"schema":)"
              R"({"$ref":"#/components/schemas/ProbeResponse"}}}}},"security":[]}})");
    EXPECT_EQ(boost::json::serialize(paths.at("/ready")),
              R"({"get":{"tags":["probes"],"operationId":"ready","responses":{"200":)"
              R"({"description":"","content":{"application/json":{"schema":)"
              R"({"$ref":"#/components/schemas/ReadyResponse"}}}},"503":)"
              R"({"description":"","content":{"application/json":{"schema":)"
              R"({"$ref":"#/components/schemas/ReadyResponse"}}}}},"security":[]}})");
}

TEST(OpenApiDocumentAssembly, TwelveTagsWithNameAndDescriptionOnly) {
    const auto tags = parsed_document().at("tags").as_array();
    const std::vector<std::string> expected = {"probes",
                                               "authentication",
                                               "catalog",
                                               "user-data",
                                               "sync",
                                               "administration",
                                               "scrobbling",
                                               "radio",
                                               "transcoding-profiles",
                                               "server",
                                               "smart-playlists",
                                               "podcasts"};
    ASSERT_EQ(tags.size(), expected.size());
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const auto& tag = tags[i].as_object();
        EXPECT_EQ(tag.size(), 2u);
        EXPECT_EQ(tag.at("name").as_string(), expected[i]);
        EXPECT_FALSE(tag.at("description").as_string().empty());
    }
    EXPECT_EQ(boost::json::serialize(tags[0]),
              R"({"name":"probes","description":"Process and SQLite health"})");
}

TEST(OpenApiDocumentAssembly, SecurityAndSourceOffer) {
    const auto document = parsed_document();
    EXPECT_EQ(boost::json::serialize(document.at("security")), R"([{"bearer":[]}])");
    EXPECT_EQ(boost::json::serialize(document.at("components").at("securitySchemes")),
              R"({"bearer":{"type":"http","scheme":"bearer","description":"Access token from )"
              R"(/api/v2/auth/login, /api/v2/auth/refresh or the PKCE exchange, or a long-lived )"
              R"(`twapi_` token minted by the CLI."}})");
    EXPECT_EQ(boost::json::serialize(document.at("externalDocs")),
              R"({"url":")" + source_link() + R"(","description":"Source code of this version"})");
    // Both links name the tag of the version the info carries, at this project's address.
    const std::string tag = std::string("v") + build_info::version;
    EXPECT_EQ(build_info::source_tag, tag);
    EXPECT_EQ(source_link().rfind(build_info::source_url, 0), 0u);
    EXPECT_NE(source_link().find(tag), std::string::npos);
    EXPECT_NE(licence_link().find(tag), std::string::npos);
}

TEST(OpenApiDocumentAssembly, ComponentsHoldTheProbeAndErrorSchemas) {
    const auto schemas = parsed_document().at("components").at("schemas").as_object();
    for (const char* name : {"ProbeResponse", "ReadyResponse", "ErrorResponse"}) {
        EXPECT_TRUE(schemas.contains(name)) << name;
    }
    std::string keys;
    for (const auto& entry : schemas) {
        keys += std::string(entry.key()) + ",";
    }
    EXPECT_TRUE(std::is_sorted(schemas.begin(), schemas.end(), [](const auto& a, const auto& b) {
        return a.key() < b.key();
    })) << keys;
}

TEST(OpenApiDocumentAssembly, EveryReferenceResolvesAndOperationIdsAreUnique) {
    const auto document = parsed_document();
    const auto& schemas = document.at("components").at("schemas").as_object();
    const std::regex reference(R"re("\$ref":"#/components/schemas/([^"]+)")re");
    const std::string& json = document_json();
    int references = 0;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), reference);
         it != std::sregex_iterator(); ++it) {
        EXPECT_TRUE(schemas.contains((*it)[1].str())) << (*it)[1].str();
        ++references;
    }
    EXPECT_GT(references, 0);

    std::set<std::string> ids;
    for (const auto& [path, item] : document.at("paths").as_object()) {
        for (const auto& [method, operation] : item.as_object()) {
            const auto& id = operation.at("operationId").as_string();
            EXPECT_TRUE(ids.insert(std::string(id)).second) << id;
            EXPECT_TRUE(operation.as_object().contains("responses"));
        }
    }
}

TEST(OpenApiDocumentAssembly, RegistrationOrderDoesNotShowInTheDocument) {
    std::vector<OperationRow> rows = api::document_rows();
    std::vector<std::string_view> names(registered_components().begin(),
                                        registered_components().end());
    std::reverse(rows.begin(), rows.end());
    std::reverse(names.begin(), names.end());
    Catalogue reversed{rows, &builtin_types(), names};
    EXPECT_EQ(assemble(reversed).to_json(), document_json());
    EXPECT_EQ(api::openapi_document().to_json(), document_json());
}

OpenApiOperation built_unnamed() {
    OpenApiOperation operation;
    operation.add_response("200", json_response("ProbeResponse"));
    return operation;
}

OpenApiOperation built_as_health() {
    OpenApiOperation operation = built_unnamed();
    operation.operation_id = "health";
    return operation;
}

// The row's operation id is the route's name: a builder without one takes it, and one naming
// another stops the assembly rather than publish a name the server does not answer to.
TEST(OpenApiDocumentAssembly, TheRowNamesTheOperation) {
    const std::string_view names[] = {"ProbeResponse"};
    const OperationRow unnamed[] = {{"get", "/health", "probe", "probes", &built_unnamed}};
    const auto document =
        boost::json::parse(assemble({unnamed, &builtin_types(), names}).to_json());
    EXPECT_EQ(document.at("paths").at("/health").at("get").at("operationId").as_string(), "probe");

    const OperationRow same[] = {{"get", "/health", "health", "probes", &built_as_health}};
    EXPECT_NO_THROW(assemble({same, &builtin_types(), names}));
    const OperationRow other[] = {{"get", "/health", "probe", "probes", &built_as_health}};
    EXPECT_THROW(assemble({other, &builtin_types(), names}), std::logic_error);
}

// A document with a few operations of each kind, to watch the bearer modifier.
OpenApiOperation tagged(const char* id, const char* tag) {
    OpenApiOperation operation;
    operation.operation_id = id;
    operation.tags = std::vector<std::string>{tag};
    return operation;
}

OpenApiDocument modifier_fixture() {
    OpenApiDocument document;
    auto put = [&](const char* path, HttpSlot slot, OpenApiOperation operation) {
        OpenApiPathItem item{};
        item.slot(slot) = std::move(operation);
        document.paths.insert(path, std::move(item));
    };
    put("/api/v2/auth/login", HttpSlot::Post, tagged("login", "authentication"));
    put("/api/v2/playlists", HttpSlot::Get, tagged("list_playlists", "user-data"));
    put("/api/v2/playlists", HttpSlot::Post, tagged("create_playlist", "user-data"));

    OpenApiOperation own_403 = tagged("delete_user", "administration");
    OpenApiResponse forbidden;
    forbidden.description = "mine";
    own_403.add_response("403", forbidden);
    put("/api/v2/admin/users/{username}", HttpSlot::Delete, own_403);

    OpenApiOperation own_409 = tagged("save_queue", "user-data");
    OpenApiResponse conflict;
    conflict.description = "mine too";
    own_409.add_response("409", conflict);
    OpenApiParameter own_parameter;
    own_parameter.name = "q";
    own_409.add_parameter(own_parameter);
    put("/api/v2/queue", HttpSlot::Put, own_409);
    return document;
}

TEST(OpenApiModifiers, BearerMarksPublicOperationsAndDocumentsWrites) {
    OpenApiDocument document = modifier_fixture();
    BearerAuthAddon().modify(document);

    auto operation = [&](const char* path, HttpSlot slot) -> const OpenApiOperation& {
        return *document.paths.entries.at(path).slot(slot);
    };
    // The public write gains an empty security list and no 403.
    const auto& login = operation("/api/v2/auth/login", HttpSlot::Post);
    ASSERT_TRUE(login.security.has_value());
    EXPECT_TRUE(login.security->empty());
    EXPECT_FALSE(login.responses.entries.contains("403"));

    // A read gains nothing, even tagged user-data.
    const auto& list = operation("/api/v2/playlists", HttpSlot::Get);
    EXPECT_FALSE(list.security.has_value());
    EXPECT_TRUE(list.responses.entries.empty());
    EXPECT_FALSE(list.parameters.has_value());

    // A user-data write gains 403, 409 and the two headers, operation id first.
    const auto& create = operation("/api/v2/playlists", HttpSlot::Post);
    EXPECT_TRUE(create.responses.entries.contains("403"));
    EXPECT_TRUE(create.responses.entries.contains("409"));
    ASSERT_TRUE(create.parameters.has_value());
    ASSERT_EQ(create.parameters->size(), 2u);
    EXPECT_EQ(std::get<OpenApiParameter>((*create.parameters)[0]).name, "x-tarnwick-operation-id");
    EXPECT_EQ(std::get<OpenApiParameter>((*create.parameters)[1]).name, "x-tarnwick-device-id");

    // Own 403 and 409 stay; the headers still come, after the operation's own parameters.
    const auto& delete_user = operation("/api/v2/admin/users/{username}", HttpSlot::Delete);
    EXPECT_EQ(std::get<OpenApiResponse>(delete_user.responses.entries.at("403")).description,
              "mine");
    EXPECT_FALSE(delete_user.responses.entries.contains("409"));
    const auto& queue = operation("/api/v2/queue", HttpSlot::Put);
    EXPECT_EQ(std::get<OpenApiResponse>(queue.responses.entries.at("409")).description, "mine too");
    ASSERT_EQ(queue.parameters->size(), 3u);
    EXPECT_EQ(std::get<OpenApiParameter>((*queue.parameters)[0]).name, "q");

    // The written forms of the added responses.
    std::string json = document.to_json();
    EXPECT_NE(json.find(R"("403":{"description":"Forbidden. `code` is `forbidden`: the )"
                        R"(credential authenticates, but its scopes do not admit this )"
                        "operation. Retrying is futile \xe2\x80\x94 the token has to be "
                        R"(reissued with wider scopes.","content":{"application/json":)"
                        R"({"schema":{"$ref":"#/components/schemas/ErrorResponse"}}}})"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("409":{"description":"Conflict. `code` is `conflict`: the operation )"
                        R"(id was already used for a different payload. Retrying verbatim will )"
                        "fail again \xe2\x80\x94 mint a new operation id.\"}"),
              std::string::npos);
}

TEST(OpenApiModifiers, BearerGivesComponentsAndLeavesOneSchemeAndRequirement) {
    OpenApiDocument document;
    BearerAuthAddon().modify(document);
    BearerAuthAddon().modify(document);
    ASSERT_TRUE(document.components.has_value());
    EXPECT_EQ(document.components->security_schemes.size(), 1u);
    ASSERT_TRUE(document.security.has_value());
    EXPECT_EQ(document.security->size(), 1u);
}

TEST(OpenApiModifiers, SourceOfferReplacesExternalDocsAndNeverCreatesALicence) {
    OpenApiDocument document;
    OpenApiExternalDocs earlier{"https://elsewhere", "old", {}};
    earlier.extensions.insert("x-old", JsonValue::boolean(true));
    document.external_docs = earlier;
    SourceOfferAddon().modify(document);
    EXPECT_FALSE(document.info.license.has_value());
    ASSERT_TRUE(document.external_docs.has_value());
    EXPECT_EQ(document.external_docs->url, source_link());
    EXPECT_EQ(document.external_docs->description, "Source code of this version");
    EXPECT_TRUE(document.external_docs->extensions.empty());

    document.info.license = OpenApiLicense{"AGPL-3.0-only", "https://old", "AGPL", {}};
    SourceOfferAddon().modify(document);
    EXPECT_EQ(document.info.license->url, licence_link());
    EXPECT_EQ(document.info.license->identifier, "AGPL");
}

TEST(OpenApiServing, AnswersTheSameBytesEveryTime) {
    const OpenApiDocument document = api::openapi_document();
    const ServedDocument first = serve_document(document);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.content_type, "application/json");
    EXPECT_EQ(first.body, document_json());

    std::string from_thread;
    std::thread other([&] { from_thread = serve_document(document).body; });
    const std::string here = serve_document(document).body;
    other.join();
    EXPECT_EQ(here, first.body);
    EXPECT_EQ(from_thread, first.body);
}

void capture_line(std::string_view line, void* context) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

TEST(OpenApiServing, AWriterFailureIsLoggedAndAnsweredInPlainText) {
    std::vector<std::string> lines;
    util::LogSettings settings;
    settings.json = true;
    settings.colour = false;
    util::install_logging(settings, capture_line, &lines);

    const ServedDocument failed =
        answer_written([]() -> std::string { throw std::runtime_error("buffer gave out"); });
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(failed.body, "OpenAPI serialization failed");
    ASSERT_EQ(lines.size(), 1u);
    const auto event = boost::json::parse(lines[0]).as_object();
    EXPECT_EQ(event.at("level").as_string(), "ERROR");
    EXPECT_EQ(event.at("target").as_string(), "tarnwick_server::app::openapi");
    EXPECT_NE(lines[0].find("OpenAPI serialization failed"), std::string::npos);
    EXPECT_NE(lines[0].find("buffer gave out"), std::string::npos);

    // The next request is served normally.
    EXPECT_EQ(serve_document(api::openapi_document()).status, 200);
    util::install_logging(util::LogSettings{});
}

// An OpenAPI 3.1 validator (installed by scripts/install-deps) accepts the document. A missing
// validator fails the test: a skipped check would catch nothing. Its minimal rule set still warns
// about what this document leaves out by design, and only that is allowed: operations without a
// summary, the absent servers list, and no 2xx answer on the two operations that never give one
// (the Last.fm callback redirects with 303, the sync socket switches protocols with 101).
// An unused component is never allowed.
TEST(OpenApiServing, ValidatorAcceptsTheDocument) {
    ASSERT_EQ(std::system("command -v redocly >/dev/null 2>&1"), 0)
        << "the OpenAPI linter redocly is missing; run scripts/install-deps";
    const auto dir =
        std::filesystem::temp_directory_path() / ("tarnwick-openapi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "openapi.json";
    std::ofstream(file) << document_json();
    const std::string command = "cd '" + dir.string() +
                                "' && REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true "
                                "redocly lint --extends=minimal --format=json openapi.json "
                                ">lint.json 2>lint.log";
    std::system(command.c_str());
    auto read = [&](const char* name) {
        std::ifstream in(dir / name);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    const std::string report = read("lint.json");
    const std::string log = read("lint.log");
    std::filesystem::remove_all(dir);

    boost::json::error_code error;
    const auto parsed = boost::json::parse(report, error);
    ASSERT_FALSE(error) << report << log;
    const auto& totals = parsed.at("totals").as_object();
    EXPECT_EQ(totals.at("errors").as_int64(), 0) << report;

    const std::set<std::string> allowed = {"operation-summary", "no-empty-servers",
                                           "operation-2xx-response"};
    std::set<std::string> without_2xx;
    for (const auto& problem : parsed.at("problems").as_array()) {
        const auto& rule = problem.at("ruleId").as_string();
        const auto& where = problem.at("location").as_array().at(0).at("pointer").as_string();
        EXPECT_EQ(problem.at("severity").as_string(), "warn") << rule << " at " << where;
        EXPECT_TRUE(allowed.contains(std::string(rule))) << rule << " at " << where;
        if (rule == "operation-2xx-response") {
            without_2xx.insert(std::string(where));
        }
    }
    EXPECT_EQ(without_2xx,
              (std::set<std::string>{
                  "#/paths/~1api~1v2~1scrobble-links~1lastfm~1callback~1{state}/get/responses",
                  "#/paths/~1api~1v2~1sync~1socket/get/responses"}));
}

// Served texts describe the API, not where its design was argued: no design-record numbers,
// decision or issue numbers, milestone names, dates, or paths into the source tree.
TEST(OpenApiDocumentAssembly, NoDescriptionPointsAtDesignRecordsOrSources) {
    const std::regex reference(
        R"(RFC-[0-9]|decision [0-9]|#[0-9]{3}|\bM[45]\b|20[0-9]{2}-[0-9]{2}-[0-9]{2}|src/|scripts/| R2\b)");
    std::vector<std::pair<std::string, std::string>> found;
    auto walk = [&](auto& self, const boost::json::value& value, const std::string& at) -> void {
        if (const auto* object = value.if_object()) {
            for (const auto& [key, member] : *object) {
                const std::string here = at + "/" + std::string(key);
                if (key == "description" && member.is_string() &&
                    std::regex_search(std::string(member.as_string()), reference)) {
                    found.emplace_back(here, member.as_string());
                }
                self(self, member, here);
            }
        } else if (const auto* array = value.if_array()) {
            for (std::size_t i = 0; i < array->size(); ++i) {
                self(self, (*array)[i], at + "/" + std::to_string(i));
            }
        }
    };
    walk(walk, boost::json::parse(document_json()), "");
    for (const auto& [at, text] : found) {
        ADD_FAILURE() << at << ": " << text;
    }
}

TEST(OpenApiDocumentAssembly, SignInOperationsArePublicAndDocumentTheirRefusals) {
    const auto paths = parsed_document().at("paths").as_object();
    const auto& login = paths.at("/api/v2/auth/login").at("post").as_object();
    EXPECT_TRUE(login.at("security").as_array().empty());
    const auto& too_many = login.at("responses").at("429").as_object();
    EXPECT_EQ(too_many.at("description").as_string(),
              "Too many failed sign-ins from this address for this account");
    EXPECT_EQ(boost::json::serialize(too_many.at("headers")),
              R"({"Retry-After":{"schema":{"type":"integer","format":"int32","minimum":0},)"
              R"("description":"Seconds until the attempt may be made again"}})");
    // Both setup operations share one path item; both need no credential.
    const auto& setup = paths.at("/api/v2/setup").as_object();
    EXPECT_TRUE(setup.at("get").at("security").as_array().empty());
    EXPECT_TRUE(setup.at("post").at("security").as_array().empty());
    EXPECT_EQ(boost::json::serialize(
                  paths.at("/api/v2/auth/logout").at("post").at("responses").at("204")),
              R"({"description":""})");
    // The token operations fall under the document-wide bearer requirement.
    for (const char* path : {"/api/v2/api-tokens", "/api/v2/admin/users/{username}/tokens"}) {
        for (const char* method : {"get", "post"}) {
            EXPECT_FALSE(paths.at(path).at(method).as_object().contains("security")) << path;
        }
    }
    const auto& revoke =
        paths.at("/api/v2/admin/users/{username}/tokens/{token_id}").at("delete").as_object();
    EXPECT_EQ(revoke.at("tags").as_array().at(0).as_string(), "administration");
    EXPECT_EQ(boost::json::serialize(revoke.at("parameters")),
              R"([{"name":"username","in":"path","required":true,"schema":{"type":"string"}},)"
              R"({"name":"token_id","in":"path","required":true,"schema":)"
              R"({"type":"string","format":"uuid"}}])");
    const auto schemas = parsed_document().at("components").at("schemas").as_object();
    for (const char* name :
         {"RefreshRequest", "SetupRequest", "SetupResponse", "SetupStatusResponse"}) {
        EXPECT_TRUE(schemas.contains(name)) << name;
    }
}

} // namespace
} // namespace tarnwick::openapi
