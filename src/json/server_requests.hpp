#pragma once

#include <string_view>

#include "json/fit.hpp"

// The body of an administrator's answer to "may this server check for updates?".
namespace tarnwick::json {

struct UpdateCheckRequest {
    bool enabled = false;

    static const json::RecordDecl declaration;
    static UpdateCheckRequest from_body(std::string_view body);
};

} // namespace tarnwick::json
