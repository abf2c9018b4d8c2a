#include "openapi/document.hpp"

#include <array>
#include <stdexcept>
#include <string>

#include "tarnwick/build_info.hpp"

namespace tarnwick::openapi {

namespace {

constexpr std::string_view forbidden_description =
    "Forbidden. `code` is `forbidden`: the credential authenticates, but its scopes do not admit "
    "this operation. Retrying is futile \u2014 the token has to be reissued with wider scopes.";

constexpr std::string_view conflict_description =
    "Conflict. `code` is `conflict`: the operation id was already used for a different payload. "
    "Retrying verbatim will fail again \u2014 mint a new operation id.";

constexpr std::string_view operation_id_header_description =
    "Stable id for this logical mutation. Repeating it replays the original outcome instead of "
    "applying twice; reusing it for a different payload is rejected as a conflict. Generated "
    "server-side when absent.";

constexpr std::string_view device_id_header_description =
    "Device originating the mutation. Rejected when it belongs to another account. Lets other "
    "devices skip their own echo in the sync journal.";

constexpr std::string_view bearer_description =
    "Access token from /api/v2/auth/login, /api/v2/auth/refresh or the PKCE exchange, or a "
    "long-lived `twapi_` token minted by the CLI.";

constexpr PublicOperation public_table[] = {
    {"/health", "get"},
    {"/ready", "get"},
    {"/api/v2/setup", "get"},
    {"/api/v2/setup", "post"},
    {"/api/v2/auth/login", "post"},
    {"/api/v2/auth/refresh", "post"},
    {"/api/v2/auth/logout", "post"},
    {"/api/v2/web/auth/login", "post"},
    {"/api/v2/web/auth/refresh", "post"},
    {"/api/v2/web/auth/logout", "post"},
    {"/api/v2/oauth/token", "post"},
    {"/api/v2/stream/{ticket}", "get"},
    {"/api/v2/canvas-stream/{ticket}", "get"},
    {"/api/v2/clip-stream/{ticket}", "get"},
    {"/api/v2/scrobble-links/lastfm/callback/{state}", "get"},
};

struct TagText {
    std::string_view name;
    std::string_view description;
};

constexpr TagText tag_table[] = {
    {"probes", "Process and SQLite health"},
    {"authentication", "Local Tarnwick sessions"},
    {"catalog", "Authoritative library scans and catalogue reads"},
    {"user-data", "Cross-protocol playlists and playback state"},
    {"sync", "Durable Tarnwick Desktop user-data synchronization"},
    {"administration", "Administrative user and credential management"},
    {"scrobbling",
     "Per-account authorisations at external listening services, and the queue behind them"},
    {"radio", "Internet radio stations, one list per account"},
    {"transcoding-profiles",
     "What an account wants for a client that does not ask for a format or a bit rate"},
    {"server", "Telling an administrator a new version is out, once they agree to the check"},
    {"smart-playlists", "Playlists defined by rules, evaluated when read"},
    {"podcasts", "Podcast channels and episodes, one list per instance"},
};

// The write slots, in the order the modifier visits them.
constexpr std::array<HttpSlot, 4> write_slots = {HttpSlot::Put, HttpSlot::Post, HttpSlot::Delete,
                                                 HttpSlot::Patch};

OpenApiResponse conflict_response() {
    OpenApiResponse response;
    response.description = std::string(conflict_description);
    return response;
}

bool tagged_user_data(const OpenApiOperation& operation) {
    if (!operation.tags) {
        return false;
    }
    for (const auto& tag : *operation.tags) {
        if (tag == "user-data") {
            return true;
        }
    }
    return false;
}

} // namespace

OpenApiResponse forbidden_response() {
    OpenApiResponse response;
    response.description = std::string(forbidden_description);
    response.add_content("application/json",
                         OpenApiMediaType::of(OpenApiSchemaRef::component("ErrorResponse")));
    return response;
}

std::span<const PublicOperation> public_operations() {
    return public_table;
}

std::vector<OpenApiTag> document_tags() {
    std::vector<OpenApiTag> tags;
    tags.reserve(std::size(tag_table));
    for (const auto& entry : tag_table) {
        OpenApiTag tag;
        tag.name = std::string(entry.name);
        tag.description = std::string(entry.description);
        tags.push_back(std::move(tag));
    }
    return tags;
}

OpenApiInfo document_info() {
    OpenApiInfo info;
    info.title = "Tarnwick Server API";
    info.version = build_info::version;
    info.description = "Self-hosted Tarnwick music server v2.";
    OpenApiLicense license;
    license.name = "AGPL-3.0-only";
    info.license = std::move(license);
    OpenApiContact contact;
    contact.name = "Tarnwick Server maintainers";
    contact.email = build_info::maintainer_contact;
    info.contact = std::move(contact);
    return info;
}

std::string source_link() {
    return std::string(build_info::source_url) + "/tree/" + build_info::source_tag;
}

std::string licence_link() {
    return std::string(build_info::source_url) + "/blob/" + build_info::source_tag + "/LICENSE";
}

void BearerAuthAddon::modify(OpenApiDocument& document) const {
    if (!document.components) {
        document.components.emplace();
    }
    OpenApiSecurityScheme scheme;
    scheme.kind = OpenApiSecurityScheme::Http{OpenApiHttpAuthScheme::Bearer, std::nullopt};
    scheme.description = std::string(bearer_description);
    document.components->security_schemes.insert_or_assign("bearer", std::move(scheme));

    document.security = std::vector<OpenApiSecurityRequirement>{{{"bearer", {}}}};

    for (const auto& entry : public_table) {
        auto item = document.paths.entries.find(std::string(entry.path));
        if (item == document.paths.entries.end()) {
            continue;
        }
        const auto slot = slot_for(entry.method);
        if (!slot) {
            continue;
        }
        auto& operation = item->second.slot(*slot);
        if (operation) {
            operation->security = std::vector<OpenApiSecurityRequirement>{};
        }
    }

    for (auto& [path, item] : document.paths.entries) {
        for (HttpSlot slot : write_slots) {
            auto& operation = item.slot(slot);
            if (!operation) {
                continue;
            }
            const bool is_public = operation->security && operation->security->empty();
            if (!is_public && !operation->responses.entries.contains("403")) {
                operation->responses.entries.emplace("403", forbidden_response());
            }
        }
    }

    for (auto& [path, item] : document.paths.entries) {
        for (HttpSlot slot : write_slots) {
            auto& operation = item.slot(slot);
            if (!operation || !tagged_user_data(*operation)) {
                continue;
            }
            operation->responses.entries.try_emplace("409", conflict_response());
            operation->add_parameter(
                uuid_header_parameter("x-tarnwick-operation-id", operation_id_header_description));
            operation->add_parameter(
                uuid_header_parameter("x-tarnwick-device-id", device_id_header_description));
        }
    }
}

void SourceOfferAddon::modify(OpenApiDocument& document) const {
    if (document.info.license) {
        document.info.license->url = licence_link();
    }
    OpenApiExternalDocs docs;
    docs.url = source_link();
    docs.description = "Source code of this version";
    document.external_docs = std::move(docs);
}

void register_operation(OpenApiPaths& paths, const OperationRow& row, OpenApiOperation operation) {
    // The row's id is the one the route is named after: a builder that names another would
    // publish an operation the server does not call by that name.
    if (!operation.operation_id) {
        operation.operation_id = std::string(row.operation_id);
    } else if (*operation.operation_id != row.operation_id) {
        throw std::logic_error("operation " + std::string(row.operation_id) + " is built as " +
                               *operation.operation_id);
    }
    if (!operation.tags) {
        operation.tags.emplace();
    }
    operation.tags->emplace_back(row.tag);
    OpenApiPathItem item;
    if (const auto slot = slot_for(row.method)) {
        item.slot(*slot) = std::move(operation);
    } else {
        item.additional_operations.emplace(std::string(row.method), std::move(operation));
    }
    paths.insert(std::string(row.path), std::move(item));
}

void register_components(const TypeTable& types, std::span<const std::string_view> names,
                         OpenApiComponents& components) {
    for (std::string_view name : names) {
        Registrations nested;
        const TypeSpec& spec = types.at(name);
        collect_nested(types, spec, nested);
        add_registrations(components, std::move(nested));
        components.schemas.insert_or_assign(std::string(name), schema_of(spec));
    }
}

OpenApiDocument assemble(const Catalogue& catalogue) {
    OpenApiDocument document;
    document.info = document_info();

    OpenApiPaths paths;
    for (const OperationRow& row : catalogue.operations) {
        register_operation(paths, row, row.path_item());
    }
    document.paths = std::move(paths);

    OpenApiComponents components;
    register_components(*catalogue.types, catalogue.components, components);
    document.components = std::move(components);

    document.tags = document_tags();

    // Each operation's own collector, in catalogue order; the builders are called afresh so
    // that the collection reads exactly what each builder returns.
    Registrations references;
    for (const OperationRow& row : catalogue.operations) {
        collect_operation(*catalogue.types, row.path_item(), references);
    }
    add_registrations(*document.components, std::move(references));

    const BearerAuthAddon bearer;
    const SourceOfferAddon source_offer;
    const OpenApiModifier* modifiers[] = {&bearer, &source_offer};
    for (const auto* modifier : modifiers) {
        modifier->modify(document);
    }
    return document;
}

} // namespace tarnwick::openapi
