#include "openapi/serve.hpp"

#include <exception>

#include "util/logging.hpp"

namespace tarnwick::openapi {

namespace {
constexpr std::string_view failure_text = "OpenAPI serialization failed";
}

ServedDocument answer_written(const std::function<std::string()>& write) {
    ServedDocument served;
    try {
        served.body = write();
        served.content_type = "application/json";
        return served;
    } catch (const std::exception& failure) {
        util::log_error("tarnwick_server::app::openapi", failure_text, {{"error", failure.what()}});
    }
    served.status = 500;
    served.content_type = "text/plain; charset=utf-8";
    served.body = std::string(failure_text);
    return served;
}

ServedDocument serve_document(const OpenApiDocument& document) {
    // Every request writes its own copy: nothing written survives from one request to the next.
    return answer_written([&document] { return document.clone().to_json(); });
}

} // namespace tarnwick::openapi
