#pragma once

// The assembled OpenAPI document as the server serves it, parsed once per test binary, and the
// small lookups the operation tests share.

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <string_view>

#include "api/operations.hpp"

namespace tarnwick::openapi::served {

inline const boost::json::value& document() {
    static const boost::json::value parsed = boost::json::parse(api::openapi_document().to_json());
    return parsed;
}

inline const boost::json::object& paths() {
    return document().at("paths").as_object();
}

inline const boost::json::object& operation(std::string_view path, std::string_view method) {
    return paths().at(path).at(method).as_object();
}

// An object's member names in document order, each followed by a space.
inline std::string keys(const boost::json::object& object) {
    std::string out;
    for (const auto& entry : object) {
        out += std::string(entry.key()) + " ";
    }
    return out;
}

// The operation's response statuses in document order, each followed by a space.
inline std::string statuses(const boost::json::object& op) {
    return keys(op.at("responses").as_object());
}

} // namespace tarnwick::openapi::served
