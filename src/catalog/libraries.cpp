#include "catalog/libraries.hpp"

#include "catalog/read_support.hpp"
#include "catalog/visibility.hpp"
#include "storage/readers.hpp"

namespace tarnwick::catalog {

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

constexpr std::string_view kScanStatusSql = util::sql<
    "SELECT EXISTS (SELECT 1 FROM scan_job sj JOIN library_member m ON m.library_id=sj.library_id "
    "WHERE m.user_id=? AND sj.status IN ('queued', 'running')) AS scanning, (SELECT COUNT(*) FROM "
    "track t ",
    kMemberJoin, " WHERE ", kVisibleToMember, ") AS scanned">;

} // namespace

std::vector<storage::rows::LibraryRoot> all_libraries(const storage::Database& db) {
    return catalog::guarded([&] {
        auto conn = storage::read_connection(db);
        auto stmt = conn->cached(kAllLibrariesSql);
        return storage::collect_rows<storage::rows::LibraryRoot>(stmt, [](const storage::Row& row) {
            return storage::rows::LibraryRoot::from_row(row);
        });
    });
}

std::optional<storage::rows::LibraryRoot> member_library(const storage::Database& db,
                                                         const util::Uuid& account,
                                                         const util::Uuid& library_id) {
    return catalog::guarded([&] {
        auto conn = storage::read_connection(db);
        auto stmt = conn->cached(kMemberLibrarySql);
        stmt.bind(1, library_id.to_string()).bind(2, account.to_string());
        return catalog::first_row<storage::rows::LibraryRoot>(stmt);
    });
}

std::vector<storage::rows::LibraryAccess> libraries_for_member(const storage::Database& db,
                                                               const util::Uuid& account) {
    return catalog::guarded([&] {
        auto conn = storage::read_connection(db);
        auto stmt = conn->cached(kLibrariesForMemberSql);
        stmt.bind(1, account.to_string());
        return storage::collect_rows<storage::rows::LibraryAccess>(
            stmt,
            [](const storage::Row& row) { return storage::rows::LibraryAccess::from_row(row); });
    });
}

std::optional<storage::rows::LibrarySettings> library_settings(storage::Connection& conn,
                                                               const util::Uuid& library_id) {
    return catalog::guarded([&] {
        auto stmt = conn.cached(kSettingsSql);
        stmt.bind(1, library_id.to_string());
        return catalog::first_row<storage::rows::LibrarySettings>(stmt);
    });
}

std::optional<storage::rows::LibrarySettings> library_settings(const storage::Database& db,
                                                               const util::Uuid& library_id) {
    auto conn = catalog::guarded([&] { return storage::read_connection(db); });
    return library_settings(*conn, library_id);
}

ScanStatus scan_status(const storage::Database& db, const util::Uuid& account) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kScanStatusSql);
        const std::string id = account.to_string();
        stmt.bind(1, id).bind(2, id);
        if (!stmt.step()) {
            throw util::ServiceError::database("the scan status query gave no row");
        }
        const auto row = stmt.row();
        ScanStatus status{row.integer("scanning") != 0, row.integer("scanned")};
        stmt.reset();
        return status;
    });
}

} // namespace tarnwick::catalog
