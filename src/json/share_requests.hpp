#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"
#include "json/fit.hpp"

// The request bodies of the share routes. A member given as null is the same as one left out;
// blanking a stored value goes only through `clear`, which may be left out but not be null.
namespace tarnwick::json {

struct CreateShareRequest {
    std::vector<util::Uuid> track_ids; // required; the service checks the count
    std::optional<std::string> description;
    std::optional<std::int64_t> expires_at;
    std::optional<std::int64_t> max_visits;

    static const json::RecordDecl declaration;
    static CreateShareRequest from_body(std::string_view body);
};

struct UpdateShareRequest {
    std::optional<std::string> description;
    std::optional<std::int64_t> expires_at;
    std::optional<std::int64_t> max_visits;
    std::vector<std::string> clear; // names, judged by the handler

    static const json::RecordDecl declaration;
    static UpdateShareRequest from_body(std::string_view body);
};

} // namespace tarnwick::json
