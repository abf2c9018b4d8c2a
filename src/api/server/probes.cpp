#include "api/server/probes.hpp"

#include "http/api_error.hpp"
#include "tarnwick/build_info.hpp"
#include "util/logging.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::server {

namespace {
constexpr std::int64_t schema_version = 2;
constexpr std::string_view probes_target = "tarnwick_server::api::probes";
} // namespace

std::string source_address() {
    return std::string(build_info::source_url) + "/tree/" + build_info::source_tag;
}

http::Response health() {
    static const std::string source = source_address();
    return http::json_response([&](std::string& out) {
        auto object = json::begin_object(out, 4);
        json::field_str(object, "status", "ok");
        json::field_str(object, "version", build_info::version);
        json::field_i64(object, "schema", schema_version);
        json::field_str(object, "source", source);
        json::end_object(object);
    });
}

http::Response ready_response(int status, std::string_view status_text,
                              std::string_view database_text) {
    return http::json_response(
        [&](std::string& out) {
            auto object = json::begin_object(out, 2);
            json::field_str(object, "status", status_text);
            json::field_str(object, "database", database_text);
            json::end_object(object);
        },
        status);
}

http::Response ready(const DatabasePing& ping) {
    std::string error;
    bool ok = false;
    if (ping) {
        try {
            ok = ping(error);
        } catch (const std::exception& e) {
            error = e.what();
        }
    } else {
        error = "no database";
    }
    if (ok) {
        return ready_response(200, "ready", "ok");
    }
    util::log_warn(probes_target, "readiness database probe failed", {{"error", error}});
    return ready_response(503, "unavailable", "unavailable");
}

} // namespace tarnwick::api::server
