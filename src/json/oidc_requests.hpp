#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/fit.hpp"

namespace tarnwick {

// POST /api/v2/web/auth/oidc/complete: what the browser brings back from the provider.
struct OidcCompleteRequest {
    std::string flow;
    std::string binding;
    std::string state;
    std::optional<std::string> code;
    std::optional<std::string> error;

    static const json::RecordDecl declaration;
    static OidcCompleteRequest from_body(std::string_view body);
};

} // namespace tarnwick
