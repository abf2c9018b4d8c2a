#pragma once

#include <string>
#include <string_view>

#include "json/fit.hpp"

// The body of linking a scrobbling destination: the pasted credential, exactly as sent (the
// link service trims and judges it).
namespace tarnwick::json {

struct LinkScrobbleRequest {
    std::string secret;

    static const json::RecordDecl declaration;
    static LinkScrobbleRequest from_body(std::string_view body);
};

} // namespace tarnwick::json
