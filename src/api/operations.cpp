#include "api/operations.hpp"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "openapi/catalogue.hpp"
#include "openapi/schemas.hpp"

namespace tarnwick::api {

namespace {

constexpr OperationArea api_areas[] = {
    {"server", server::operations},
    {"auth", auth::operations},
    {"oidc", oidc::operations},
    {"accounts", accounts::operations},
    {"catalog", catalog::operations},
    {"tracks", tracks::operations},
    {"libraries", libraries::operations},
    {"uploads", uploads::operations},
    {"folders", folders::operations},
    {"attention", attention::operations},
    {"quality", quality::operations},
    {"playlists", playlists::operations},
    {"smart_playlists", smart_playlists::operations},
    {"user_data", user_data::operations},
    {"shares", shares::operations},
    {"playback", playback::operations},
    {"discovery", discovery::operations},
    {"podcasts", podcasts::operations},
    {"transcoding", transcoding::operations},
    {"scrobbling", scrobbling::operations},
    {"sync", sync::operations},
};

constexpr OperationArea media_operations{"media", media::operations};

// The document writes methods in lower case.
std::string_view document_method(std::string_view method) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> names{{
        {"GET", "get"},
        {"POST", "post"},
        {"PUT", "put"},
        {"PATCH", "patch"},
        {"DELETE", "delete"},
    }};
    for (const auto& [upper, lower] : names) {
        if (upper == method) {
            return lower;
        }
    }
    throw std::logic_error("no document method for " + std::string(method));
}

void append_rows(const OperationArea& area, std::vector<openapi::OperationRow>& rows) {
    for (const Operation& operation : area.operations()) {
        if (!operation.openapi) {
            throw std::logic_error("operation " + std::string(operation.id) + " has no builder");
        }
        rows.push_back({document_method(operation.method), operation.path, operation.id,
                        operation.tag, operation.openapi});
    }
}

} // namespace

std::span<const OperationArea> json_api_areas() {
    return api_areas;
}

std::vector<openapi::OperationRow> document_rows() {
    std::vector<openapi::OperationRow> rows;
    for (const OperationArea& area : json_api_areas()) {
        append_rows(area, rows);
    }
    append_rows(media_operations, rows);
    return rows;
}

openapi::OpenApiDocument openapi_document() {
    const auto rows = document_rows();
    openapi::Catalogue catalogue;
    catalogue.operations = rows;
    catalogue.types = &openapi::builtin_types();
    catalogue.components = openapi::registered_components();
    return openapi::assemble(catalogue);
}

} // namespace tarnwick::api
