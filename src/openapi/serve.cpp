#include "openapi/serve.hpp"

#include <exception>

#include "util/logging.hpp"

namespace tarnwick::openapi {

namespace {
constexpr std::string_view failure_text = "OpenAPI serialization failed";
}

ServedDocument serve_document(const OpenApiDocument& document) {
    ServedDocument served;
    try {
        const OpenApiDocument copy = document.clone();
        served.body = copy.to_json();
        served.content_type = "application/json";
        return served;
    } catch (const std::exception& failure) {
        logging::error("tarnwick_server::app::openapi", failure_text, {{"error", failure.what()}});
    }
    served.status = 500;
    served.content_type = "text/plain; charset=utf-8";
    served.body = std::string(failure_text);
    return served;
}

} // namespace tarnwick::openapi
