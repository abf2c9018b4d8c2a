#pragma once

#include <optional>
#include <string_view>

#include "http/message.hpp"

// The one reading of `if-none-match` against an entity tag. Routes differ in what else counts
// as a match (a weak tag of the same value, a lone "*"), so they say it in `EtagRules`; the
// parsing is the same for all: the first header value, counted only when every byte is visible
// ASCII or tab, split at commas, each piece trimmed of white space.
namespace tarnwick::http {

struct EtagRules {
    bool weak_matches = false; // `W/"x"` (the prefix repeated, too) matches `"x"`
    bool star_matches = false; // a piece that is a lone "*" matches any tag
};

// The request's first `if-none-match` value, or nothing when it is absent or holds a byte
// outside visible ASCII and tab.
std::optional<std::string_view> if_none_match(const Headers& headers);

// Whether the `if-none-match` text lists `tag` (compared byte for byte, quotes included).
bool etag_listed(std::string_view if_none_match, std::string_view tag, EtagRules rules);

// Both at once: the request's header lists the tag.
bool if_none_match_lists(const Headers& headers, std::string_view tag, EtagRules rules);

} // namespace tarnwick::http
