#include "openapi/model.hpp"

namespace tarnwick::openapi {

std::string_view location_name(OpenApiParameterLocation location) noexcept {
    switch (location) {
    case OpenApiParameterLocation::Query:
        return "query";
    case OpenApiParameterLocation::Path:
        return "path";
    case OpenApiParameterLocation::Header:
        return "header";
    case OpenApiParameterLocation::Cookie:
        return "cookie";
    case OpenApiParameterLocation::Querystring:
        return "querystring";
    }
    return "query";
}

std::string_view style_name(OpenApiParameterStyle style) noexcept {
    static constexpr std::string_view names[] = {
        "matrix",         "label",         "form",       "simple",
        "spaceDelimited", "pipeDelimited", "deepObject", "cookie",
    };
    return names[static_cast<std::size_t>(style)];
}

std::string_view http_scheme_name(OpenApiHttpAuthScheme scheme) noexcept {
    static constexpr std::string_view names[] = {
        "basic",     "bearer", "digest",      "hoba",          "mutual",
        "negotiate", "oauth",  "scram-sha-1", "scram-sha-256", "vapid",
    };
    return names[static_cast<std::size_t>(scheme)];
}

std::string_view slot_name(HttpSlot slot) noexcept {
    static constexpr std::string_view names[] = {
        "get", "put", "post", "delete", "options", "head", "patch", "trace", "query",
    };
    return names[static_cast<std::size_t>(slot)];
}

std::optional<HttpSlot> slot_for(std::string_view method) noexcept {
    for (std::size_t i = 0; i < slot_count; ++i) {
        const auto slot = static_cast<HttpSlot>(i);
        if (slot_name(slot) == method) {
            return slot;
        }
    }
    return std::nullopt;
}

OpenApiMediaType OpenApiMediaType::of(OpenApiSchema schema) {
    OpenApiMediaType media;
    media.schema = std::move(schema);
    return media;
}

OpenApiRequestBody& OpenApiRequestBody::add_content(std::string_view media_type,
                                                    OpenApiMediaType entry) {
    content.insert_or_assign(std::string(media_type), std::move(entry));
    return *this;
}

OpenApiResponse& OpenApiResponse::add_content(std::string_view media_type, OpenApiMediaType entry) {
    content.insert(std::string(media_type), std::move(entry));
    return *this;
}

OpenApiOperation& OpenApiOperation::add_parameter(OpenApiParameter parameter) {
    if (!parameters) {
        parameters.emplace();
    }
    parameters->push_back(std::move(parameter));
    return *this;
}

OpenApiOperation& OpenApiOperation::set_request_body(OpenApiRequestBody body) {
    request_body = std::move(body);
    return *this;
}

OpenApiOperation& OpenApiOperation::add_response(std::string_view status,
                                                 OpenApiResponse response) {
    responses.entries.insert_or_assign(std::string(status), std::move(response));
    return *this;
}

void OpenApiPaths::insert(std::string path, OpenApiPathItem item) {
    auto found = entries.find(path);
    if (found == entries.end()) {
        entries.emplace(std::move(path), std::move(item));
        return;
    }
    // The first registration of a path and method wins; the stored item keeps its own summary,
    // description, servers, parameters and extensions.
    OpenApiPathItem& stored = found->second;
    for (std::size_t i = 0; i < slot_count; ++i) {
        if (!stored.operations[i] && item.operations[i]) {
            stored.operations[i] = std::move(item.operations[i]);
        }
    }
    for (auto& [method, operation] : item.additional_operations) {
        stored.additional_operations.try_emplace(method, std::move(operation));
    }
}

OpenApiParameter uuid_header_parameter(std::string_view name, std::string_view description) {
    OpenApiParameter parameter;
    parameter.name = std::string(name);
    parameter.in = OpenApiParameterLocation::Header;
    parameter.description = std::string(description);
    parameter.required = false;
    parameter.schema = OpenApiObjectSchema::of(OpenApiType::String, KnownFormat::Uuid);
    return parameter;
}

} // namespace tarnwick::openapi
