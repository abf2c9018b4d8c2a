#include "http/fallback.hpp"

#include "http/api_error.hpp"

namespace tarnwick::http {

bool reserved_path(std::string_view path) {
    return path.starts_with("api/") || path.starts_with("rest/") || path.starts_with("share/") ||
           path == "health" || path == "ready" || path == "reference" || path == "openapi.json";
}

Response fallback_without_web_client(Request& request) {
    std::string_view path = request.path;
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    if (reserved_path(path)) {
        return not_found_response();
    }
    return web_client_unavailable_response();
}

} // namespace tarnwick::http
