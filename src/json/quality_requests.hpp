#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/fit.hpp"

namespace tarnwick::json {

// A library's quality list: a verdict word and a codec to filter by, then the paging window.
struct QualityTracksQuery {
    std::optional<std::string> verdict;
    std::optional<std::string> codec;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;

    static const json::RecordDecl declaration;
    static QualityTracksQuery from_query(std::string_view query);
};

} // namespace tarnwick::json
