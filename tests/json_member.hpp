#pragma once

#include <string>
#include <string_view>

// The text of the first string member `name` in a compact JSON body; empty when there is none.
// Enough for tests that pick an id or a token out of an answer.
namespace tarnwick::testing {

inline std::string string_member(const std::string& body, std::string_view name) {
    const std::string key = "\"" + std::string(name) + "\":\"";
    const auto at = body.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + key.size();
    return body.substr(start, body.find('"', start) - start);
}

} // namespace tarnwick::testing
