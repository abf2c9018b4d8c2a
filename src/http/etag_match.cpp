#include "http/etag_match.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace tarnwick::http {

std::optional<std::string_view> if_none_match(const Headers& headers) {
    const auto value = headers.get("if-none-match");
    if (!value || std::any_of(value->begin(), value->end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte != '\t' && (byte < 0x20 || byte > 0x7e);
        })) {
        return std::nullopt;
    }
    return value;
}

bool etag_listed(std::string_view if_none_match, std::string_view tag, EtagRules rules) {
    std::string_view rest = if_none_match;
    while (true) {
        const auto comma = rest.find(',');
        auto piece = util::trim(rest.substr(0, comma));
        if (rules.star_matches && piece == "*") {
            return true;
        }
        while (rules.weak_matches && piece.starts_with("W/")) {
            piece.remove_prefix(2);
        }
        if (piece == tag) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(comma + 1);
    }
}

bool if_none_match_lists(const Headers& headers, std::string_view tag, EtagRules rules) {
    const auto value = if_none_match(headers);
    return value && etag_listed(*value, tag, rules);
}

} // namespace tarnwick::http
