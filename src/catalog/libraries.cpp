#include "catalog/libraries.hpp"

#include "catalog/read_support.hpp"
#include "storage/readers.hpp"

namespace tarnwick::catalog::libraries {

namespace {

constexpr std::string_view kAllLibrariesSql =
    "SELECT id, name, root_path FROM library ORDER BY created_at";

constexpr std::string_view kMemberLibrarySql =
    "SELECT l.id, l.name, l.root_path FROM library l JOIN library_member m ON m.library_id = l.id "
    "WHERE l.id = ? AND m.user_id = ?";

constexpr std::string_view kLibrariesForMemberSql =
    "SELECT l.id, l.name, l.visibility, m.role, l.last_scan_started_at, l.last_scan_completed_at, "
    "l.accepts_uploads, l.accepts_canvas, l.follow_links, MAX(l.events_purged_through, "
    "COALESCE((SELECT MAX(e.cursor) FROM library_event e WHERE e.library_id=l.id), 0)) AS "
    "events_cursor FROM library l JOIN library_member m ON m.library_id=l.id WHERE m.user_id=? "
    "ORDER BY l.name COLLATE NOCASE, l.id";

constexpr std::string_view kSettingsSql =
    "SELECT id, name, root_path, follow_links, watch, accepts_uploads FROM library WHERE id = ?";

} // namespace

std::vector<storage::LibraryRoot> all_libraries(const storage::Database& db) {
    return catalog::guarded([&] {
        auto conn = storage::read_connection(db);
        auto stmt = conn->cached(kAllLibrariesSql);
        return storage::collect_rows<storage::LibraryRoot>(
            stmt, [](const storage::Row& row) { return storage::LibraryRoot::from_row(row); });
    });
}

std::optional<storage::LibraryRoot> member_library(const storage::Database& db, const util::Uuid& account,
                                          const util::Uuid& library_id) {
    return catalog::guarded([&] {
        auto conn = storage::read_connection(db);
        auto stmt = conn->cached(kMemberLibrarySql);
        stmt.bind(1, library_id.to_string()).bind(2, account.to_string());
        return catalog::first_row<storage::LibraryRoot>(stmt);
    });
}

std::vector<storage::LibraryAccess> libraries_for_member(const storage::Database& db,
                                                const util::Uuid& account) {
    return catalog::guarded([&] {
        auto conn = storage::read_connection(db);
        auto stmt = conn->cached(kLibrariesForMemberSql);
        stmt.bind(1, account.to_string());
        return storage::collect_rows<storage::LibraryAccess>(
            stmt, [](const storage::Row& row) { return storage::LibraryAccess::from_row(row); });
    });
}

std::optional<storage::LibrarySettings> library_settings(storage::Connection& conn,
                                                const util::Uuid& library_id) {
    return catalog::guarded([&] {
        auto stmt = conn.cached(kSettingsSql);
        stmt.bind(1, library_id.to_string());
        return catalog::first_row<storage::LibrarySettings>(stmt);
    });
}

std::optional<storage::LibrarySettings> library_settings(const storage::Database& db,
                                                const util::Uuid& library_id) {
    auto conn = catalog::guarded([&] { return storage::read_connection(db); });
    return library_settings(*conn, library_id);
}

} // namespace tarnwick::libraries
