#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "openapi/schema.hpp"

// The OpenAPI document as a tree of plain records. Every record owns what it holds, so copying
// the document copies it deeply; `OpenApiDocument::clone` says so at the call site. Ordered maps
// are std::map over text keys (byte order); the content of a response keeps insertion order.
namespace tarnwick::openapi {

// A value that is either an X or a reference to one.
template <class T>
using OrRef = std::variant<T, OpenApiSchemaRef>;

// A map whose entries are visited in the order they were first inserted.
template <class T>
class InsertionOrderedMap {
public:
    using Entry = std::pair<std::string, T>;

    // Stores the value under the key; a present key keeps its place and takes the new value.
    void insert(std::string key, T value) {
        for (auto& entry : entries_) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        }
        entries_.emplace_back(std::move(key), std::move(value));
    }
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

enum class OpenApiParameterLocation : std::uint8_t { Query, Path, Header, Cookie, Querystring };
enum class OpenApiParameterStyle : std::uint8_t {
    Matrix,
    Label,
    Form,
    Simple,
    SpaceDelimited,
    PipeDelimited,
    DeepObject,
    Cookie,
};

std::string_view location_name(OpenApiParameterLocation location) noexcept;
std::string_view style_name(OpenApiParameterStyle style) noexcept;

struct OpenApiExternalDocs {
    std::string url;
    std::optional<std::string> description; // written null when absent
    OpenApiExtensions extensions;
};

struct OpenApiContact {
    std::optional<std::string> name;
    std::optional<std::string> url;
    std::optional<std::string> email;
    OpenApiExtensions extensions;
};

struct OpenApiLicense {
    std::string name;
    std::optional<std::string> url;
    std::optional<std::string> identifier;
    OpenApiExtensions extensions;
};

struct OpenApiInfo {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> terms_of_service;
    std::optional<OpenApiContact> contact;
    std::optional<OpenApiLicense> license;
    std::string version;
    OpenApiExtensions extensions;
};

struct OpenApiServerVariable {
    std::string default_value;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> enum_values;
    OpenApiExtensions extensions;
};

struct OpenApiServer {
    std::string url;
    std::optional<std::string> description;
    std::optional<std::string> name;
    std::optional<std::map<std::string, OpenApiServerVariable>> variables;
    OpenApiExtensions extensions;
};

struct OpenApiTag {
    std::string name;
    std::optional<std::string> summary;
    std::optional<std::string> description;
    std::optional<std::string> parent;
    std::optional<std::string> kind;
    std::optional<OpenApiExternalDocs> external_docs;
    OpenApiExtensions extensions;
};

// Scheme name to scope list; an empty requirement is a value of its own.
using OpenApiSecurityRequirement = std::map<std::string, std::vector<std::string>>;

struct OpenApiExample {
    std::string summary;     // unset when empty
    std::string description; // unset when empty
    std::optional<JsonValue> value;
    std::optional<JsonValue> data_value;
    std::optional<std::string> serialized_value;
    std::string external_value; // unset when empty
};

struct OpenApiHeader;
struct OpenApiMediaType;

struct OpenApiEncoding {
    std::optional<std::string> content_type;
    std::map<std::string, Box<OrRef<OpenApiHeader>>> headers;
    std::optional<OpenApiParameterStyle> style;
    std::optional<bool> explode;
    std::optional<bool> allow_reserved;
    std::map<std::string, Box<OpenApiEncoding>> encoding;
    std::vector<Box<OpenApiEncoding>> prefix_encoding;
    std::optional<Box<OpenApiEncoding>> item_encoding;
    OpenApiExtensions extensions;
};

struct OpenApiMediaType {
    std::optional<OpenApiSchema> schema;
    std::optional<OpenApiSchema> item_schema;
    std::optional<std::string> description;
    std::optional<JsonValue> example;
    std::map<std::string, OrRef<OpenApiExample>> examples;
    std::map<std::string, OpenApiEncoding> encoding;
    std::vector<OpenApiEncoding> prefix_encoding;
    std::optional<Box<OpenApiEncoding>> item_encoding;
    OpenApiExtensions extensions;

    // A media type whose only member is the schema.
    static OpenApiMediaType of(OpenApiSchema schema);
};

struct OpenApiHeader {
    std::optional<OpenApiSchema> schema;
    std::optional<std::string> description;
    std::optional<bool> deprecated;
    std::optional<OpenApiParameterStyle> style;
    std::optional<bool> explode;
    std::optional<JsonValue> example;
    std::map<std::string, OrRef<OpenApiExample>> examples;
    std::map<std::string, OrRef<OpenApiMediaType>> content;
    OpenApiExtensions extensions;
};

struct OpenApiLink {
    std::string operation_ref; // unset when empty
    std::string operation_id;  // unset when empty
    std::map<std::string, JsonValue> parameters;
    std::optional<JsonValue> request_body;
    std::string description; // unset when empty
    std::optional<OpenApiServer> server;
    OpenApiExtensions extensions;
};

struct OpenApiParameter {
    std::string name;
    OpenApiParameterLocation in = OpenApiParameterLocation::Query;
    std::optional<std::string> description;
    bool required = false;
    std::optional<bool> deprecated;
    std::optional<OpenApiSchema> schema;
    std::map<std::string, OrRef<OpenApiMediaType>> content;
    std::optional<OpenApiParameterStyle> style;
    std::optional<bool> explode;
    std::optional<bool> allow_reserved;
    std::optional<JsonValue> example;
    OpenApiExtensions extensions;
};

struct OpenApiRequestBody {
    std::optional<std::string> description;
    std::map<std::string, OrRef<OpenApiMediaType>> content;
    std::optional<bool> required;
    OpenApiExtensions extensions;

    // Stores the entry under the media type, replacing one of the same type.
    OpenApiRequestBody& add_content(std::string_view media_type, OpenApiMediaType entry);
};

struct OpenApiResponse {
    std::optional<std::string> summary;
    std::string description; // always written, "" when empty
    std::map<std::string, OrRef<OpenApiHeader>> headers;
    InsertionOrderedMap<OrRef<OpenApiMediaType>> content;
    std::map<std::string, OrRef<OpenApiLink>> links;
    OpenApiExtensions extensions;

    // Stores the entry under the media type; a present type keeps its place.
    OpenApiResponse& add_content(std::string_view media_type, OpenApiMediaType entry);
};

// Status text to response, in byte order of the status text.
struct OpenApiResponses {
    std::map<std::string, OrRef<OpenApiResponse>> entries;
    OpenApiExtensions extensions;
};

struct OpenApiPathItem;

// Expression to path item.
struct OpenApiCallback {
    std::map<std::string, Box<OrRef<OpenApiPathItem>>> entries;
};

struct OpenApiOperation {
    std::optional<std::vector<std::string>> tags;
    std::optional<std::string> summary;
    std::optional<std::string> description;
    std::optional<std::string> operation_id;
    std::optional<OpenApiExternalDocs> external_docs;
    std::optional<std::vector<OrRef<OpenApiParameter>>> parameters;
    std::optional<OrRef<OpenApiRequestBody>> request_body;
    OpenApiResponses responses;
    std::map<std::string, OrRef<OpenApiCallback>> callbacks;
    std::optional<bool> deprecated;
    // Absent: the document-wide requirement applies; present and empty: no credential.
    std::optional<std::vector<OpenApiSecurityRequirement>> security;
    std::optional<std::vector<OpenApiServer>> servers;
    OpenApiExtensions extensions;

    // Appends the parameter, creating the list on first use.
    OpenApiOperation& add_parameter(OpenApiParameter parameter);
    // The body becomes the operation's request body, replacing an earlier one.
    OpenApiOperation& set_request_body(OpenApiRequestBody body);
    // Files the response under its status text, replacing an earlier one.
    OpenApiOperation& add_response(std::string_view status, OpenApiResponse response);
};

// The nine operation slots of a path item, in their written order.
enum class HttpSlot : std::uint8_t { Get, Put, Post, Delete, Options, Head, Patch, Trace, Query };
inline constexpr std::size_t slot_count = 9;
std::string_view slot_name(HttpSlot slot) noexcept;
// The slot a method text names ("get", "put", ...), if any.
std::optional<HttpSlot> slot_for(std::string_view method) noexcept;

struct OpenApiPathItem {
    std::optional<std::string> ref;
    std::optional<std::string> summary;
    std::optional<std::string> description;
    std::optional<std::vector<OpenApiServer>> servers;
    std::optional<std::vector<OrRef<OpenApiParameter>>> parameters;
    std::array<std::optional<OpenApiOperation>, slot_count> operations;
    std::map<std::string, OpenApiOperation> additional_operations;
    OpenApiExtensions extensions;

    std::optional<OpenApiOperation>& slot(HttpSlot which) {
        return operations[static_cast<std::size_t>(which)];
    }
    const std::optional<OpenApiOperation>& slot(HttpSlot which) const {
        return operations[static_cast<std::size_t>(which)];
    }
};

struct OpenApiPaths {
    std::map<std::string, OpenApiPathItem> entries;
    OpenApiExtensions extensions;

    // Stores the item under the path; when the path is present, the item's operations move into
    // the empty slots of the stored one and everything else of the new item is dropped.
    void insert(std::string path, OpenApiPathItem item);
};

enum class OpenApiHttpAuthScheme : std::uint8_t {
    Basic,
    Bearer,
    Digest,
    Hoba,
    Mutual,
    Negotiate,
    OAuth,
    ScramSha1,
    ScramSha256,
    Vapid,
};
enum class OpenApiApiKeyLocation : std::uint8_t { Header, Query, Cookie };

std::string_view http_scheme_name(OpenApiHttpAuthScheme scheme) noexcept;

enum class OpenApiOAuthFlowKind : std::uint8_t {
    Implicit,
    Password,
    ClientCredentials,
    AuthorizationCode,
    DeviceAuthorization,
};

struct OpenApiOAuthFlow {
    OpenApiOAuthFlowKind kind = OpenApiOAuthFlowKind::AuthorizationCode;
    std::string authorization_url;
    std::string device_authorization_url;
    std::string token_url;
    std::optional<std::string> refresh_url;
    std::map<std::string, std::string> scopes;
    OpenApiExtensions extensions;
};

// The kinds of security scheme, each with its own fields.
struct OpenApiApiKeyScheme {
    OpenApiApiKeyLocation in = OpenApiApiKeyLocation::Header;
    std::string name;
};
struct OpenApiHttpScheme {
    OpenApiHttpAuthScheme scheme = OpenApiHttpAuthScheme::Bearer;
    std::optional<std::string> bearer_format;
};
struct OpenApiOAuth2Scheme {
    std::map<std::string, OpenApiOAuthFlow> flows;
    std::optional<std::string> oauth2_metadata_url;
};
struct OpenApiOpenIdConnectScheme {
    std::string url;
};
struct OpenApiMutualTlsScheme {};

struct OpenApiSecurityScheme {
    using ApiKey = OpenApiApiKeyScheme;
    using Http = OpenApiHttpScheme;
    using OAuth2 = OpenApiOAuth2Scheme;
    using OpenIdConnect = OpenApiOpenIdConnectScheme;
    using MutualTls = OpenApiMutualTlsScheme;

    std::variant<ApiKey, Http, OAuth2, OpenIdConnect, MutualTls> kind;
    std::optional<std::string> description;
    std::optional<bool> deprecated;
    OpenApiExtensions extensions;
};

struct OpenApiComponents {
    std::map<std::string, OpenApiSchema> schemas;
    std::map<std::string, OrRef<OpenApiResponse>> responses;
    std::map<std::string, OrRef<OpenApiParameter>> parameters;
    std::map<std::string, OrRef<OpenApiExample>> examples;
    std::map<std::string, OrRef<OpenApiRequestBody>> request_bodies;
    std::map<std::string, OrRef<OpenApiHeader>> headers;
    std::map<std::string, OrRef<OpenApiLink>> links;
    std::map<std::string, OrRef<OpenApiCallback>> callbacks;
    std::map<std::string, OpenApiPathItem> path_items;
    std::map<std::string, OrRef<OpenApiMediaType>> media_types;
    std::map<std::string, OrRef<OpenApiSecurityScheme>> security_schemes;
    OpenApiExtensions extensions;
};

struct OpenApiDocument {
    bool version_3_2 = false; // false: "3.1.0"
    OpenApiInfo info;
    std::optional<std::vector<OpenApiServer>> servers;
    OpenApiPaths paths;
    std::optional<OpenApiPaths> webhooks;
    std::optional<OpenApiComponents> components;
    std::optional<std::vector<OpenApiSecurityRequirement>> security;
    std::optional<std::vector<OpenApiTag>> tags;
    std::optional<OpenApiExternalDocs> external_docs;
    std::optional<std::string> json_schema_dialect;
    std::string schema_uri; // "$schema", unset when empty
    std::optional<std::string> self_uri;
    OpenApiExtensions extensions;

    // A deep copy that shares nothing with this document.
    OpenApiDocument clone() const { return *this; }

    // The document as compact JSON. Throws json::BufferFull when the output cannot grow.
    std::string to_json() const;
};

// A header parameter holding a UUID, optional: the form of the device and operation headers.
OpenApiParameter uuid_header_parameter(std::string_view name, std::string_view description);

} // namespace tarnwick::openapi
