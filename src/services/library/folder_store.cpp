#include "services/library/folder_store.hpp"

#include "catalog/read_support.hpp"
#include "storage/decode.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::library {

namespace {

constexpr std::string_view kFolderWithCountSql =
    "SELECT f.id, f.parent_id, f.name, (SELECT COUNT(*) FROM track_placement p JOIN track t ON "
    "t.id=p.track_id WHERE p.folder_id=f.id AND t.is_available=1) AS track_count FROM "
    "library_folder f WHERE f.id=?";

constexpr std::string_view kMemberRoleSql =
    "SELECT role FROM library_member WHERE user_id=? AND library_id=?";

constexpr std::string_view kSiblingNameSql =
    "SELECT id FROM library_folder WHERE library_id=? AND ifnull(parent_id, '')=ifnull(?, '') AND "
    "name_key=? AND (? IS NULL OR id<>?)";

constexpr std::string_view kFolderRoleSql =
    "SELECT f.library_id, m.role FROM library_folder f JOIN library_member m ON "
    "m.library_id=f.library_id WHERE m.user_id=? AND f.id=?";

constexpr std::string_view kFolderInLibrarySql =
    "SELECT id FROM library_folder WHERE id=? AND library_id=?";

constexpr std::string_view kFolderDepthSql =
    "WITH RECURSIVE up(id, parent_id, depth) AS ( SELECT id, parent_id, 1 FROM library_folder "
    "WHERE id=? UNION ALL SELECT f.id, f.parent_id, up.depth + 1 FROM library_folder f JOIN up ON "
    "f.id=up.parent_id WHERE up.depth < ?) SELECT COALESCE(MAX(depth), 0) FROM up";

std::optional<std::string> id_text(const std::optional<util::Uuid>& id) {
    return id ? std::optional(id->to_string()) : std::nullopt;
}

// A stored role text; one that is none of the three is Invalid, its decode message dropped.
storage::rows::LibraryRole role_of(std::string_view text) {
    try {
        return storage::rows::parse_library_role(text);
    } catch (const storage::DecodeError&) {
        throw util::ServiceError::invalid();
    }
}

} // namespace

storage::rows::FiledFolder folder_with_count(storage::Connection& conn, const util::Uuid& folder) {
    return catalog::guarded([&] {
        auto stmt = conn.cached(kFolderWithCountSql);
        stmt.bind(1, folder.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::database(
                "no rows returned by a query that expected to return "
                "at least one row");
        }
        return storage::rows::FiledFolder::from_row(stmt.row());
    });
}

storage::rows::LibraryRole member_role(storage::Connection& conn, const util::Uuid& account,
                                       const util::Uuid& library) {
    const auto role = catalog::guarded([&] {
        auto stmt = conn.cached(kMemberRoleSql);
        stmt.bind(1, account.to_string()).bind(2, library.to_string());
        return stmt.scalar_text();
    });
    if (!role) {
        throw util::ServiceError::not_found();
    }
    return role_of(*role);
}

void check_sibling_name(storage::Connection& conn, std::string_view library_id,
                        const std::optional<std::string>& parent_id, std::string_view name_key,
                        const std::optional<util::Uuid>& excluded) {
    const bool taken = catalog::guarded([&] {
        auto stmt = conn.cached(kSiblingNameSql);
        const auto excluded_text = id_text(excluded);
        stmt.bind(1, library_id).bind(2, parent_id).bind(3, name_key);
        stmt.bind(4, excluded_text).bind(5, excluded_text);
        return stmt.step();
    });
    if (taken) {
        throw util::ServiceError::conflict();
    }
}

FolderAccess folder_role(storage::Connection& conn, const util::Uuid& account,
                         const util::Uuid& folder) {
    auto found = catalog::guarded([&]() -> std::optional<std::pair<std::string, std::string>> {
        auto stmt = conn.cached(kFolderRoleSql);
        stmt.bind(1, account.to_string()).bind(2, folder.to_string());
        if (!stmt.step()) {
            return std::nullopt;
        }
        const auto row = stmt.row();
        return std::pair{storage::col_text(row, "library_id"), storage::col_text(row, "role")};
    });
    if (!found) {
        throw util::ServiceError::not_found();
    }
    return {std::move(found->first), role_of(found->second)};
}

void folder_in_library(storage::Connection& conn, const util::Uuid& folder,
                       std::string_view library_id) {
    const bool found = catalog::guarded([&] {
        auto stmt = conn.cached(kFolderInLibrarySql);
        stmt.bind(1, folder.to_string()).bind(2, library_id);
        return stmt.step();
    });
    if (!found) {
        throw util::ServiceError::not_found();
    }
}

std::int64_t folder_depth(storage::Connection& conn, const util::Uuid& folder) {
    return catalog::guarded([&] {
        auto stmt = conn.cached(kFolderDepthSql);
        stmt.bind(1, folder.to_string()).bind(2, kWalkBound);
        return stmt.scalar_int().value_or(0);
    });
}

void require_editor(storage::rows::LibraryRole role) {
    if (role == storage::rows::LibraryRole::Listener) {
        throw util::ServiceError::forbidden();
    }
}

} // namespace tarnwick::services::library
