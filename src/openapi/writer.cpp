// The compact JSON form of the document records: one pass, depth first, members in their fixed
// order, absent members left out, maps in their stored order.
#include "openapi/emit.hpp"
#include "openapi/model.hpp"

namespace tarnwick::openapi {

namespace {

using json::Object;

void write_path_item(std::string& out, const OpenApiPathItem& item);
void write_media_type(std::string& out, const OpenApiMediaType& media);
void write_header(std::string& out, const OpenApiHeader& header);

// X or reference: the reference object alone when the value holds one.
template <class T, class WriteValue>
void write_or_ref(std::string& out, const OrRef<T>& value, WriteValue&& write) {
    if (const auto* ref = std::get_if<OpenApiSchemaRef>(&value)) {
        write_ref(out, *ref);
    } else {
        write(out, std::get<T>(value));
    }
}

template <class T, class WriteValue>
auto or_ref(WriteValue write) {
    return [write](std::string& out, const OrRef<T>& value) { write_or_ref<T>(out, value, write); };
}

void write_text(std::string& out, const std::string& text) {
    json::write_string(out, text);
}

void write_schema(std::string& out, const OpenApiSchema& schema) {
    schema.to_json(out);
}

void write_json_value(std::string& out, const JsonValue& value) {
    out.append(value.text());
}

void write_deprecated(Object& object, const std::optional<bool>& deprecated) {
    emit_optional_flag(object, "deprecated", deprecated);
}

void write_style(Object& object, const std::optional<OpenApiParameterStyle>& style) {
    if (style) {
        json::field_str(object, "style", style_name(*style));
    }
}

void write_optional_schema(Object& object, std::string_view name,
                           const std::optional<OpenApiSchema>& schema) {
    if (schema) {
        object.key(name);
        schema->to_json(object.buffer());
    }
}

void write_external_docs(std::string& out, const OpenApiExternalDocs& docs) {
    auto object = emit_open(out);
    emit_text(object, "url", docs.url);
    if (docs.description) {
        emit_text(object, "description", *docs.description);
    } else {
        json::field_null(object, "description");
    }
    emit_extensions(object, docs.extensions);
    emit_close(object);
}

void write_external_docs_field(Object& object, const std::optional<OpenApiExternalDocs>& docs) {
    if (docs) {
        object.key("externalDocs");
        write_external_docs(object.buffer(), *docs);
    }
}

void write_server_variable(std::string& out, const OpenApiServerVariable& variable) {
    auto object = emit_open(out);
    emit_text(object, "default", variable.default_value);
    emit_optional_text(object, "description", variable.description);
    if (variable.enum_values) {
        object.key("enum");
        emit_list(out, *variable.enum_values, write_text);
    }
    emit_extensions(object, variable.extensions);
    emit_close(object);
}

void write_server(std::string& out, const OpenApiServer& server) {
    auto object = emit_open(out);
    emit_text(object, "url", server.url);
    emit_optional_text(object, "description", server.description);
    emit_optional_text(object, "name", server.name);
    if (server.variables) {
        emit_map(object, "variables", *server.variables, write_server_variable);
    }
    emit_extensions(object, server.extensions);
    emit_close(object);
}

void write_servers_field(Object& object, const std::optional<std::vector<OpenApiServer>>& list) {
    if (list) {
        object.key("servers");
        emit_list(object.buffer(), *list, write_server);
    }
}

void write_security_requirement(std::string& out, const OpenApiSecurityRequirement& requirement) {
    auto object = emit_open(out);
    for (const auto& [scheme, scopes] : requirement) {
        object.key(scheme);
        emit_list(out, scopes, write_text);
    }
    emit_close(object);
}

void write_security_field(Object& object,
                          const std::optional<std::vector<OpenApiSecurityRequirement>>& list) {
    if (list) {
        object.key("security");
        emit_list(object.buffer(), *list, write_security_requirement);
    }
}

void write_example(std::string& out, const OpenApiExample& example) {
    auto object = emit_open(out);
    emit_nonempty_text(object, "summary", example.summary);
    emit_nonempty_text(object, "description", example.description);
    emit_optional_json(object, "value", example.value);
    emit_optional_json(object, "dataValue", example.data_value);
    emit_optional_text(object, "serializedValue", example.serialized_value);
    emit_nonempty_text(object, "externalValue", example.external_value);
    emit_close(object);
}

void write_encoding(std::string& out, const OpenApiEncoding& encoding) {
    auto object = emit_open(out);
    emit_optional_text(object, "contentType", encoding.content_type);
    emit_nonempty_map(object, "headers", encoding.headers,
                      [](std::string& o, const Box<OrRef<OpenApiHeader>>& header) {
                          write_or_ref<OpenApiHeader>(o, *header, write_header);
                      });
    write_style(object, encoding.style);
    emit_optional_flag(object, "explode", encoding.explode);
    emit_optional_flag(object, "allowReserved", encoding.allow_reserved);
    emit_nonempty_map(object, "encoding", encoding.encoding,
                      [](std::string& o, const Box<OpenApiEncoding>& e) { write_encoding(o, *e); });
    if (!encoding.prefix_encoding.empty()) {
        object.key("prefixEncoding");
        emit_list(out, encoding.prefix_encoding,
                  [](std::string& o, const Box<OpenApiEncoding>& e) { write_encoding(o, *e); });
    }
    if (encoding.item_encoding) {
        object.key("itemEncoding");
        write_encoding(out, **encoding.item_encoding);
    }
    emit_extensions(object, encoding.extensions);
    emit_close(object);
}

void write_media_type(std::string& out, const OpenApiMediaType& media) {
    auto object = emit_open(out);
    write_optional_schema(object, "schema", media.schema);
    write_optional_schema(object, "itemSchema", media.item_schema);
    emit_optional_text(object, "description", media.description);
    emit_optional_json(object, "example", media.example);
    emit_nonempty_map(object, "examples", media.examples, or_ref<OpenApiExample>(write_example));
    emit_nonempty_map(object, "encoding", media.encoding, write_encoding);
    if (!media.prefix_encoding.empty()) {
        object.key("prefixEncoding");
        emit_list(out, media.prefix_encoding, write_encoding);
    }
    if (media.item_encoding) {
        object.key("itemEncoding");
        write_encoding(out, **media.item_encoding);
    }
    emit_extensions(object, media.extensions);
    emit_close(object);
}

void write_header(std::string& out, const OpenApiHeader& header) {
    auto object = emit_open(out);
    write_optional_schema(object, "schema", header.schema);
    emit_optional_text(object, "description", header.description);
    write_deprecated(object, header.deprecated);
    write_style(object, header.style);
    emit_optional_flag(object, "explode", header.explode);
    emit_optional_json(object, "example", header.example);
    emit_nonempty_map(object, "examples", header.examples, or_ref<OpenApiExample>(write_example));
    emit_nonempty_map(object, "content", header.content,
                      or_ref<OpenApiMediaType>(write_media_type));
    emit_extensions(object, header.extensions);
    emit_close(object);
}

void write_link(std::string& out, const OpenApiLink& link) {
    auto object = emit_open(out);
    emit_nonempty_text(object, "operationRef", link.operation_ref);
    emit_nonempty_text(object, "operationId", link.operation_id);
    emit_nonempty_map(object, "parameters", link.parameters, write_json_value);
    emit_optional_json(object, "requestBody", link.request_body);
    emit_nonempty_text(object, "description", link.description);
    if (link.server) {
        object.key("server");
        write_server(out, *link.server);
    }
    emit_extensions(object, link.extensions);
    emit_close(object);
}

void write_parameter(std::string& out, const OpenApiParameter& parameter) {
    auto object = emit_open(out);
    emit_text(object, "name", parameter.name);
    emit_text(object, "in", location_name(parameter.in));
    emit_optional_text(object, "description", parameter.description);
    json::field_bool(object, "required", parameter.required);
    write_deprecated(object, parameter.deprecated);
    write_optional_schema(object, "schema", parameter.schema);
    emit_nonempty_map(object, "content", parameter.content,
                      or_ref<OpenApiMediaType>(write_media_type));
    write_style(object, parameter.style);
    emit_optional_flag(object, "explode", parameter.explode);
    emit_optional_flag(object, "allowReserved", parameter.allow_reserved);
    emit_optional_json(object, "example", parameter.example);
    emit_extensions(object, parameter.extensions);
    emit_close(object);
}

void write_parameters_field(Object& object,
                            const std::optional<std::vector<OrRef<OpenApiParameter>>>& list) {
    if (list) {
        object.key("parameters");
        emit_list(object.buffer(), *list, or_ref<OpenApiParameter>(write_parameter));
    }
}

void write_request_body(std::string& out, const OpenApiRequestBody& body) {
    auto object = emit_open(out);
    emit_optional_text(object, "description", body.description);
    emit_map(object, "content", body.content, or_ref<OpenApiMediaType>(write_media_type));
    emit_optional_flag(object, "required", body.required);
    emit_extensions(object, body.extensions);
    emit_close(object);
}

void write_response(std::string& out, const OpenApiResponse& response) {
    auto object = emit_open(out);
    emit_optional_text(object, "summary", response.summary);
    // OpenAPI requires a description on every response object; an empty one is written as ""
    // so that the document stays valid for the tools that read it.
    emit_text(object, "description", response.description);
    emit_nonempty_map(object, "headers", response.headers, or_ref<OpenApiHeader>(write_header));
    emit_nonempty_map(object, "content", response.content,
                      or_ref<OpenApiMediaType>(write_media_type));
    emit_extensions(object, response.extensions);
    emit_nonempty_map(object, "links", response.links, or_ref<OpenApiLink>(write_link));
    emit_close(object);
}

void write_callback(std::string& out, const OpenApiCallback& callback) {
    auto object = emit_open(out);
    for (const auto& [expression, item] : callback.entries) {
        object.key(expression);
        write_or_ref<OpenApiPathItem>(out, *item, write_path_item);
    }
    emit_close(object);
}

void write_operation(std::string& out, const OpenApiOperation& operation) {
    auto object = emit_open(out);
    if (operation.tags) {
        object.key("tags");
        emit_list(out, *operation.tags, write_text);
    }
    emit_optional_text(object, "summary", operation.summary);
    emit_optional_text(object, "description", operation.description);
    emit_optional_text(object, "operationId", operation.operation_id);
    write_external_docs_field(object, operation.external_docs);
    write_parameters_field(object, operation.parameters);
    if (operation.request_body) {
        object.key("requestBody");
        write_or_ref<OpenApiRequestBody>(out, *operation.request_body, write_request_body);
    }
    object.key("responses");
    {
        auto responses = emit_open(out);
        for (const auto& [status, response] : operation.responses.entries) {
            responses.key(status);
            write_or_ref<OpenApiResponse>(out, response, write_response);
        }
        emit_extensions(responses, operation.responses.extensions);
        emit_close(responses);
    }
    emit_nonempty_map(object, "callbacks", operation.callbacks,
                      or_ref<OpenApiCallback>(write_callback));
    write_deprecated(object, operation.deprecated);
    write_security_field(object, operation.security);
    write_servers_field(object, operation.servers);
    emit_extensions(object, operation.extensions);
    emit_close(object);
}

void write_path_item(std::string& out, const OpenApiPathItem& item) {
    auto object = emit_open(out);
    emit_optional_text(object, "$ref", item.ref);
    emit_optional_text(object, "summary", item.summary);
    emit_optional_text(object, "description", item.description);
    write_servers_field(object, item.servers);
    write_parameters_field(object, item.parameters);
    for (std::size_t i = 0; i < slot_count; ++i) {
        if (item.operations[i]) {
            object.key(slot_name(static_cast<HttpSlot>(i)));
            write_operation(out, *item.operations[i]);
        }
    }
    emit_nonempty_map(object, "additionalOperations", item.additional_operations, write_operation);
    emit_extensions(object, item.extensions);
    emit_close(object);
}

void write_paths(std::string& out, const OpenApiPaths& paths) {
    auto object = emit_open(out);
    for (const auto& [path, item] : paths.entries) {
        object.key(path);
        write_path_item(out, item);
    }
    emit_extensions(object, paths.extensions);
    emit_close(object);
}

void write_oauth_flow(std::string& out, const OpenApiOAuthFlow& flow) {
    auto object = emit_open(out);
    switch (flow.kind) {
    case OpenApiOAuthFlowKind::Implicit:
        emit_text(object, "authorizationUrl", flow.authorization_url);
        break;
    case OpenApiOAuthFlowKind::Password:
    case OpenApiOAuthFlowKind::ClientCredentials:
        emit_text(object, "tokenUrl", flow.token_url);
        break;
    case OpenApiOAuthFlowKind::AuthorizationCode:
        emit_text(object, "authorizationUrl", flow.authorization_url);
        emit_text(object, "tokenUrl", flow.token_url);
        break;
    case OpenApiOAuthFlowKind::DeviceAuthorization:
        emit_text(object, "deviceAuthorizationUrl", flow.device_authorization_url);
        emit_text(object, "tokenUrl", flow.token_url);
        break;
    }
    emit_optional_text(object, "refreshUrl", flow.refresh_url);
    emit_map(object, "scopes", flow.scopes, write_text);
    emit_extensions(object, flow.extensions);
    emit_close(object);
}

void write_security_scheme(std::string& out, const OpenApiSecurityScheme& scheme) {
    auto object = emit_open(out);
    using Scheme = OpenApiSecurityScheme;
    if (const auto* api_key = std::get_if<Scheme::ApiKey>(&scheme.kind)) {
        static constexpr std::string_view places[] = {"header", "query", "cookie"};
        emit_text(object, "type", "apiKey");
        emit_text(object, "in", places[static_cast<std::size_t>(api_key->in)]);
        emit_text(object, "name", api_key->name);
    } else if (const auto* http = std::get_if<Scheme::Http>(&scheme.kind)) {
        emit_text(object, "type", "http");
        emit_text(object, "scheme", http_scheme_name(http->scheme));
        emit_optional_text(object, "bearerFormat", http->bearer_format);
    } else if (const auto* oauth = std::get_if<Scheme::OAuth2>(&scheme.kind)) {
        emit_text(object, "type", "oauth2");
        emit_map(object, "flows", oauth->flows, write_oauth_flow);
        emit_optional_text(object, "oauth2MetadataUrl", oauth->oauth2_metadata_url);
    } else if (const auto* oidc = std::get_if<Scheme::OpenIdConnect>(&scheme.kind)) {
        emit_text(object, "type", "openIdConnect");
        emit_text(object, "openIdConnectUrl", oidc->url);
    } else {
        emit_text(object, "type", "mutualTLS");
    }
    emit_optional_text(object, "description", scheme.description);
    write_deprecated(object, scheme.deprecated);
    emit_extensions(object, scheme.extensions);
    emit_close(object);
}

void write_components(std::string& out, const OpenApiComponents& components) {
    auto object = emit_open(out);
    emit_nonempty_map(object, "schemas", components.schemas, write_schema);
    emit_nonempty_map(object, "responses", components.responses,
                      or_ref<OpenApiResponse>(write_response));
    emit_nonempty_map(object, "parameters", components.parameters,
                      or_ref<OpenApiParameter>(write_parameter));
    emit_nonempty_map(object, "examples", components.examples,
                      or_ref<OpenApiExample>(write_example));
    emit_nonempty_map(object, "requestBodies", components.request_bodies,
                      or_ref<OpenApiRequestBody>(write_request_body));
    emit_nonempty_map(object, "headers", components.headers, or_ref<OpenApiHeader>(write_header));
    emit_nonempty_map(object, "links", components.links, or_ref<OpenApiLink>(write_link));
    emit_nonempty_map(object, "callbacks", components.callbacks,
                      or_ref<OpenApiCallback>(write_callback));
    emit_nonempty_map(object, "pathItems", components.path_items, write_path_item);
    emit_nonempty_map(object, "mediaTypes", components.media_types,
                      or_ref<OpenApiMediaType>(write_media_type));
    emit_nonempty_map(object, "securitySchemes", components.security_schemes,
                      or_ref<OpenApiSecurityScheme>(write_security_scheme));
    emit_extensions(object, components.extensions);
    emit_close(object);
}

void write_info(std::string& out, const OpenApiInfo& info) {
    auto object = emit_open(out);
    emit_text(object, "title", info.title);
    emit_optional_text(object, "description", info.description);
    emit_optional_text(object, "termsOfService", info.terms_of_service);
    if (info.contact) {
        object.key("contact");
        auto contact = emit_open(out);
        emit_optional_text(contact, "name", info.contact->name);
        emit_optional_text(contact, "url", info.contact->url);
        emit_optional_text(contact, "email", info.contact->email);
        emit_extensions(contact, info.contact->extensions);
        emit_close(contact);
    }
    if (info.license) {
        object.key("license");
        auto license = emit_open(out);
        emit_text(license, "name", info.license->name);
        emit_optional_text(license, "url", info.license->url);
        emit_optional_text(license, "identifier", info.license->identifier);
        emit_extensions(license, info.license->extensions);
        emit_close(license);
    }
    emit_text(object, "version", info.version);
    emit_extensions(object, info.extensions);
    emit_close(object);
}

void write_tag(std::string& out, const OpenApiTag& tag) {
    auto object = emit_open(out);
    emit_text(object, "name", tag.name);
    emit_optional_text(object, "summary", tag.summary);
    emit_optional_text(object, "description", tag.description);
    emit_optional_text(object, "parent", tag.parent);
    emit_optional_text(object, "kind", tag.kind);
    write_external_docs_field(object, tag.external_docs);
    emit_extensions(object, tag.extensions);
    emit_close(object);
}

} // namespace

std::string OpenApiDocument::to_json() const {
    std::string out = json::new_buffer();
    auto object = emit_open(out);
    emit_text(object, "openapi", version_3_2 ? "3.2.0" : "3.1.0");
    object.key("info");
    write_info(out, info);
    write_servers_field(object, servers);
    object.key("paths");
    write_paths(out, paths);
    if (webhooks) {
        object.key("webhooks");
        write_paths(out, *webhooks);
    }
    if (components) {
        object.key("components");
        write_components(out, *components);
    }
    write_security_field(object, security);
    if (tags) {
        object.key("tags");
        emit_list(out, *tags, write_tag);
    }
    write_external_docs_field(object, external_docs);
    emit_optional_text(object, "jsonSchemaDialect", json_schema_dialect);
    emit_nonempty_text(object, "$schema", schema_uri);
    emit_optional_text(object, "$self", self_uri);
    emit_extensions(object, extensions);
    emit_close(object);
    return out;
}

} // namespace tarnwick::openapi
