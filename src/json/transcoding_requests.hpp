#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/fit.hpp"

// The body of a transcoding profile write and the query of its removal. `format` is read as plain
// text: the handler judges it, so a wrong word is the service's validation error rather than the
// reader's refusal.
namespace tarnwick::json {

struct TranscodingProfileRequest {
    std::optional<std::string> client;    // left out or null: the default row
    std::string format;                   // exactly as sent
    std::optional<std::uint32_t> bitrate; // left out or null: the format's default

    static const json::RecordDecl declaration;
    static TranscodingProfileRequest from_body(std::string_view body);
};

// The query of a profile removal: `client` left out means the default row.
struct TranscodingProfileQuery {
    std::optional<std::string> client;

    static const json::RecordDecl declaration;
    static TranscodingProfileQuery from_query(std::string_view query);
};

} // namespace tarnwick::json
