#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/uuid.hpp"
#include "json/fit.hpp"

// The bodies of the library administration routes: an edit of a library's settings, the
// confirmation of its deletion, a device's acknowledgement of the change feed and a member's
// role. Each decoder yields the record or throws the `json::DecodeError` the client is answered
// with; the handlers check what the reader does not (names, cursors, permissions).
namespace tarnwick::json {

// Left out or null: the setting stays as it is.
struct LibraryUpdate {
    std::optional<std::string> name;
    std::optional<std::string> path;
    std::optional<bool> follow_links;
    std::optional<bool> watch;
    std::optional<bool> accepts_uploads;

    // Only a new name (or nothing at all): open to a library's owner.
    bool renames_only() const noexcept {
        return !path && !follow_links && !watch && !accepts_uploads;
    }

    static const json::RecordDecl declaration;
    static LibraryUpdate from_body(std::string_view body);
};

struct DeleteLibraryRequest {
    std::string confirm; // the library's current name, byte for byte

    static const json::RecordDecl declaration;
    static DeleteLibraryRequest from_body(std::string_view body);
};

struct LibraryEventAckRequest {
    util::Uuid device_id;
    std::int64_t cursor = 0;

    static const json::RecordDecl declaration;
    static LibraryEventAckRequest from_body(std::string_view body);
};

// `role` is "owner", "manager" or "listener", exactly as the reader let it in.
struct SetLibraryMemberRequest {
    std::string role;

    static const json::RecordDecl declaration;
    static SetLibraryMemberRequest from_body(std::string_view body);
};

// The query of a library's disk tree: the folder (absent: the root) and the page.
struct DiskTreeQuery {
    std::optional<std::string> path;
    std::optional<std::int64_t> offset;
    std::optional<std::int64_t> limit;

    static const json::RecordDecl declaration;
    static DiskTreeQuery from_query(std::string_view query);
};

// The query of a scan request: `full` asks that the scan read every file again.
struct ScanRequestQuery {
    std::optional<bool> full;

    static const json::RecordDecl declaration;
    static ScanRequestQuery from_query(std::string_view query);
};

} // namespace tarnwick::json
