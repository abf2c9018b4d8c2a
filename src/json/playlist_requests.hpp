#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"
#include "json/fit.hpp"

// The request bodies and queries of the playlist routes. Array forms hold the members by
// position: a create needs its name; an update needs name, comment and public (each may be
// null) and may leave out the three lists.
namespace tarnwick::json {

struct CreatePlaylistRequest {
    std::string name;                  // as sent: the service trims and checks it
    std::vector<util::Uuid> track_ids; // left out: none; null refuses the body

    static const json::RecordDecl declaration;
    static CreatePlaylistRequest from_body(std::string_view body);
};

struct UpdatePlaylistRequest {
    std::optional<std::string> name;    // null: unchanged
    std::optional<std::string> comment; // null: unchanged (clearing takes `clear`)
    std::optional<bool> is_public;
    std::vector<util::Uuid> add;
    std::vector<std::uint64_t> remove_indexes;
    std::vector<std::string> clear;

    static const json::RecordDecl declaration;
    static UpdatePlaylistRequest from_body(std::string_view body);
};

struct MovePlaylistEntryRequest {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    std::optional<util::Uuid> track_id; // null or left out: no guard

    static const json::RecordDecl declaration;
    static MovePlaylistEntryRequest from_body(std::string_view body);
};

struct RemovePlaylistEntryRequest {
    std::uint64_t position = 0;
    std::optional<util::Uuid> track_id;

    static const json::RecordDecl declaration;
    static RemovePlaylistEntryRequest from_body(std::string_view body);
};

struct PlaylistsQuery {
    bool include_public = false;

    static const json::RecordDecl declaration;
    static PlaylistsQuery from_query(std::string_view query);
};

struct ImportPlaylistQuery {
    std::optional<std::string> name;
    std::optional<util::Uuid> library_id;
    bool dry_run = false;

    static const json::RecordDecl declaration;
    static ImportPlaylistQuery from_query(std::string_view query);
};

} // namespace tarnwick::json
