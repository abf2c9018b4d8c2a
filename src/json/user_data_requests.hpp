#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/fit.hpp"

// The bodies of the rating and bookmark writes. Ranges (a rating of 0 to 5, a position not
// negative) are the service's to judge, so a value out of range is its validation error rather
// than the reader's refusal.
namespace tarnwick {

struct RatingRequest {
    std::int64_t rating = 0;

    static const json::RecordDecl declaration;
    static RatingRequest from_body(std::string_view body);
};

struct BookmarkRequest {
    std::int64_t position_ms = 0;
    std::optional<std::string> comment; // left out or null: no comment (kept verbatim otherwise)

    static const json::RecordDecl declaration;
    static BookmarkRequest from_body(std::string_view body);
};

} // namespace tarnwick
