#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/fit.hpp"

// The request bodies and the query of the smart-playlist routes. Each `rules` member is taken
// as one free JSON value, kept as the text the client sent; only the rule validation of the
// smart playlists judges it.
namespace tarnwick::json {

struct SmartPlaylistRequest {
    std::string name;
    std::optional<std::string> comment; // left out or null: none
    bool is_public = false;             // left out: false; null refuses the body
    std::string rules;                  // JSON text, "null" when sent as null

    static const json::RecordDecl declaration;
    static SmartPlaylistRequest from_body(std::string_view body);
};

// Every member optional; null is the same as left out (unchanged).
struct SmartPlaylistPatch {
    std::optional<std::string> name;
    std::optional<std::string> comment;
    std::optional<bool> is_public;
    std::optional<std::string> rules; // JSON text

    static const json::RecordDecl declaration;
    static SmartPlaylistPatch from_body(std::string_view body);
};

struct SmartPreviewRequest {
    std::string rules; // JSON text, "null" when sent as null

    static const json::RecordDecl declaration;
    static SmartPreviewRequest from_body(std::string_view body);
};

struct SmartPlaylistsQuery {
    bool include_public = false;

    static const json::RecordDecl declaration;
    static SmartPlaylistsQuery from_query(std::string_view query);
};

} // namespace tarnwick::json
