#pragma once

// Reading back what the element writers built: attributes as texts, children by name.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "subsonic/tree.hpp"

namespace tarnwick::subsonic::testing {

// An attribute's value as text (numbers in decimal, booleans as words, "null"), or nothing.
inline std::optional<std::string> attr(const SubsonicNode& node, std::string_view key) {
    const auto value = node.attribute(key);
    if (!value) {
        return std::nullopt;
    }
    switch (value->type) {
    case SubsonicValue::Type::Text:
        return value->text;
    case SubsonicValue::Type::Bool:
        return value->flag ? "true" : "false";
    case SubsonicValue::Type::Null:
        return "null";
    default: {
        std::string out;
        append_number(out, *value);
        return out;
    }
    }
}

// Expected attributes: a value, or nothing for "not set".
using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline void expect_attributes(const SubsonicNode& node, const Expected& expected) {
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(attr(node, key), value) << node.name() << "." << key;
    }
}

// The names of the children, in order.
inline std::vector<std::string> child_names(const SubsonicNode& node) {
    std::vector<std::string> out;
    for (const auto& child : node.children()) {
        out.push_back(child.name());
    }
    return out;
}

inline std::string xml_of(const SubsonicNode& node) {
    std::string out;
    write_xml(node, out);
    return out;
}

} // namespace tarnwick::subsonic::testing
