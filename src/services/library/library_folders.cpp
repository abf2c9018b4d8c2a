#include "services/library/library_folders.hpp"

#include <algorithm>
#include <string>

#include "catalog/libraries.hpp"
#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "services/library/folder_store.hpp"
#include "storage/text_columns.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::library {

namespace {

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 500;

constexpr std::string_view kTreeSql =
    "SELECT f.id, f.parent_id, f.name, (SELECT COUNT(*) FROM track_placement p JOIN track t ON "
    "t.id=p.track_id WHERE p.folder_id=f.id AND t.is_available=1) AS track_count FROM "
    "library_folder f WHERE f.library_id=? ORDER BY f.name COLLATE natural_order, f.id";

// The library's available tracks less those filed in one of its folders (a placement lies in a
// folder of its track's library), in one statement so both counts see the same state: counting
// the available tracks reads the narrow index alone, where a test of each one's placement read
// every track row.
constexpr std::string_view kUnfiledCountSql =
    "SELECT (SELECT COUNT(*) FROM track WHERE library_id=?1 AND is_available=1) - (SELECT "
    "COUNT(*) FROM library_folder f JOIN track_placement p ON p.folder_id=f.id JOIN track t ON "
    "t.id=p.track_id WHERE f.library_id=?1 AND t.is_available=1)";

constexpr std::string_view kFolderCountSql =
    "SELECT COUNT(*) FROM library_folder WHERE library_id=?";

constexpr std::string_view kInsertFolderSql =
    "INSERT INTO library_folder (id, library_id, parent_id, name, name_key, created_by, "
    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kCurrentRowSql =
    "SELECT parent_id, name_key FROM library_folder WHERE id=?";

// The subtree's height (the folder itself is level 1) and how many of its folders have the
// given id (NULL for the root: none).
constexpr std::string_view kSubtreeSql =
    "WITH RECURSIVE down(id, level) AS ( SELECT id, 1 FROM library_folder WHERE id=? UNION ALL "
    "SELECT f.id, down.level + 1 FROM library_folder f JOIN down ON f.parent_id=down.id WHERE "
    "down.level < ?) SELECT COALESCE(MAX(level), 0) AS height, COALESCE(SUM(id = ?), 0) AS holds "
    "FROM down";

constexpr std::string_view kUpdateFolderSql =
    "UPDATE library_folder SET parent_id=?, name=COALESCE(?, name), name_key=COALESCE(?, "
    "name_key), updated_at=? WHERE id=?";

constexpr std::string_view kSubtreePlacementsSql =
    "WITH RECURSIVE down(id, level) AS ( SELECT id, 1 FROM library_folder WHERE id=? UNION ALL "
    "SELECT f.id, down.level + 1 FROM library_folder f JOIN down ON f.parent_id=down.id WHERE "
    "down.level < ?) SELECT COUNT(*) FROM track_placement WHERE folder_id IN (SELECT id FROM "
    "down)";

constexpr std::string_view kDeleteFolderSql = "DELETE FROM library_folder WHERE id=?";

constexpr std::string_view kFolderAccessSql =
    "SELECT f.library_id FROM library_folder f JOIN library_member m ON "
    "m.library_id=f.library_id WHERE m.user_id=? AND f.id=? AND f.library_id=?";

constexpr std::string_view kAlbumOrder =
    " ORDER BY CASE WHEN t.album_id IS NULL THEN t.artist_display ELSE alb.album_artist_name END "
    "COLLATE natural_order NULLS LAST, COALESCE(alb.title, t.album_title) COLLATE natural_order "
    "NULLS LAST, t.album_id NULLS LAST, COALESCE(ovr.disc_number, t.disc_number) NULLS LAST, "
    "COALESCE(ovr.track_number, t.track_number) NULLS LAST, COALESCE(ovr.title, t.title) COLLATE "
    "natural_order, t.id LIMIT ? OFFSET ?";

// The unary plus keeps the planner on the primary key: through the (library, available) index
// it would walk every track of the library to test the few ids of the batch.
constexpr std::string_view kAvailableCountSql =
    "SELECT COUNT(*) FROM track WHERE +library_id=? AND +is_available=1 AND id IN (SELECT value "
    "FROM json_each(?))";

// `WHERE true` keeps SQLite's parser from reading ON CONFLICT as a join constraint.
constexpr std::string_view kFileTracksSql =
    "INSERT INTO track_placement (track_id, library_id, folder_id, placed_by, placed_at) SELECT "
    "value, ?, ?, ?, ? FROM json_each(?) WHERE true ON CONFLICT(track_id) DO UPDATE SET "
    "folder_id=excluded.folder_id, placed_by=excluded.placed_by, placed_at=excluded.placed_at";

constexpr std::string_view kUnfileTracksSql =
    "DELETE FROM track_placement WHERE library_id=? AND track_id IN (SELECT value FROM "
    "json_each(?))";

// The unary plus keeps the planner on the folder's placements, each track reached by its id:
// through the (library, available) index it walked every available track of the library to
// test each against the folder's few.
const std::string& folder_page_sql() {
    static const std::string sql =
        std::string(catalog::kSongProjection) + " WHERE " +
        std::string(catalog::kVisibleToMemberSteered.view()) +
        " AND t.id IN (SELECT track_id FROM track_placement WHERE folder_id=?)" +
        std::string(kAlbumOrder);
    return sql;
}

const std::string& unfiled_page_sql() {
    static const std::string sql =
        std::string(catalog::kSongProjection) + " WHERE " +
        std::string(catalog::kVisibleToMember.view()) +
        " AND t.library_id=? AND NOT EXISTS (SELECT 1 FROM track_placement p WHERE "
        "p.track_id=t.id)" +
        std::string(kAlbumOrder);
    return sql;
}

// A checked and folded folder name; Invalid when the name rule refuses it.
storage::KeyedText checked_name(std::string_view name) {
    auto checked = storage::normalize_folder_name(name);
    if (!checked) {
        throw util::ServiceError::invalid();
    }
    return std::move(*checked);
}

// Runs `work` on a fresh immediate transaction under the write lock and commits what it did;
// a refusal or failure rolls everything back before the lock is released.
template <class Work>
auto in_write_transaction(const storage::Database& db, Deadline deadline, Work&& work) {
    return catalog::guarded([&] {
        const auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        auto result = work(*tx);
        tx.commit();
        return result;
    });
}

std::int64_t count_of(storage::Connection& conn, std::string_view sql, std::string_view first,
                      std::optional<std::string_view> second = std::nullopt) {
    auto stmt = conn.cached(sql);
    stmt.bind(1, first);
    if (second) {
        stmt.bind(2, *second);
    }
    return stmt.scalar_int().value_or(0);
}

struct Subtree {
    std::int64_t height = 0;
    std::int64_t holds = 0;
};

Subtree subtree_of(storage::Connection& conn, const util::Uuid& folder,
                   const std::optional<std::string>& new_parent) {
    auto stmt = conn.cached(kSubtreeSql);
    stmt.bind(1, folder.to_string()).bind(2, kWalkBound).bind(3, new_parent);
    stmt.step();
    const auto row = stmt.row();
    return {row.integer("height"), row.integer("holds")};
}

// The parent a patched folder ends under (none: the root), after the move checks.
std::optional<std::string> target_parent(storage::Connection& conn, const util::Uuid& folder,
                                         const std::string& library_id,
                                         std::optional<std::string> current,
                                         const json::PatchValue<util::Uuid>& requested) {
    if (requested.absent()) {
        return current;
    }
    std::optional<std::string> parent;
    if (requested.has_value()) {
        parent = requested.value.to_string();
    }
    const Subtree subtree = subtree_of(conn, folder, parent);
    if (!parent) {
        if (subtree.height > kMaxDepth) {
            throw util::ServiceError::invalid();
        }
        return std::nullopt;
    }
    folder_in_library(conn, requested.value, library_id);
    if (subtree.holds > 0) {
        throw util::ServiceError::invalid(); // under itself or one of its descendants
    }
    if (folder_depth(conn, requested.value) + subtree.height > kMaxDepth) {
        throw util::ServiceError::invalid();
    }
    return parent;
}

void check_page(std::int64_t offset, std::int64_t limit) {
    if (offset < 0 || limit < 1 || limit > kMaxLimit) {
        throw util::ServiceError::invalid();
    }
}

// The distinct ids in ascending text order as one JSON array, and how many there are. The
// bytes of an id sort as its lower-case text does.
struct IdSet {
    std::string json;
    std::int64_t count = 0;
};

IdSet id_set(std::span<const util::Uuid> track_ids) {
    std::vector<util::Uuid> ids(track_ids.begin(), track_ids.end());
    // Plain iterators: clang 14 (the fuzz tree) cannot use libstdc++ 12's ranges subrange.
    std::sort(ids.begin(), ids.end(),
              [](const util::Uuid& a, const util::Uuid& b) { return a.bytes < b.bytes; });
    ids.erase(
        std::unique(ids.begin(), ids.end(),
                    [](const util::Uuid& a, const util::Uuid& b) { return a.bytes == b.bytes; }),
        ids.end());
    return {catalog::id_array(ids), static_cast<std::int64_t>(ids.size())};
}

} // namespace

storage::rows::FiledTree folder_tree(const storage::Database& db, const util::Uuid& account,
                                     const util::Uuid& library, Deadline deadline) {
    if (!catalog::member_library(db, account, library)) {
        throw util::ServiceError::not_found();
    }
    return catalog::guarded([&] {
        const std::string library_id = library.to_string();
        auto conn = db.acquire(deadline);
        storage::rows::FiledTree tree;
        {
            auto stmt = conn->cached(kTreeSql);
            stmt.bind(1, library_id);
            tree.folders = storage::collect_rows<storage::rows::FiledFolder>(
                stmt, storage::rows::FiledFolder::from_row);
        }
        tree.unfiled_track_count = count_of(*conn, kUnfiledCountSql, library_id);
        return tree;
    });
}

storage::rows::FiledFolder create_folder(const storage::Database& db, const util::Uuid& account,
                                         const util::Uuid& library,
                                         const json::CreateFolderRequest& request,
                                         Deadline deadline) {
    const storage::KeyedText name = checked_name(request.name);
    const std::string library_id = library.to_string();
    std::optional<std::string> parent_id;
    if (request.parent_id) {
        parent_id = request.parent_id->to_string();
    }
    return in_write_transaction(db, deadline, [&](storage::Connection& conn) {
        require_editor(member_role(conn, account, library));
        if (request.parent_id) {
            folder_in_library(conn, *request.parent_id, library_id);
            if (folder_depth(conn, *request.parent_id) > kMaxDepth - 1) {
                throw util::ServiceError::invalid();
            }
        }
        if (count_of(conn, kFolderCountSql, library_id) > kMaxFolders - 1) {
            throw util::ServiceError::invalid();
        }
        check_sibling_name(conn, library_id, parent_id, name.key, std::nullopt);
        const util::Uuid id = util::Uuid::v4();
        const std::int64_t now = util::now_millis();
        auto insert = conn.cached(kInsertFolderSql);
        insert.bind(1, id.to_string()).bind(2, library_id).bind(3, parent_id);
        insert.bind(4, name.text).bind(5, name.key).bind(6, account.to_string());
        insert.bind(7, now).bind(8, now);
        insert.run();
        return folder_with_count(conn, id);
    });
}

storage::rows::FiledFolder update_folder(const storage::Database& db, const util::Uuid& account,
                                         const util::Uuid& folder, const json::FolderPatch& patch,
                                         Deadline deadline) {
    std::optional<storage::KeyedText> name;
    if (patch.name) {
        name = checked_name(*patch.name);
    }
    return in_write_transaction(db, deadline, [&](storage::Connection& conn) {
        const FolderAccess access = folder_role(conn, account, folder);
        require_editor(access.role);
        std::optional<std::string> current_parent;
        std::string current_key;
        {
            auto stmt = conn.cached(kCurrentRowSql);
            stmt.bind(1, folder.to_string());
            if (!stmt.step()) {
                throw util::ServiceError::not_found();
            }
            const auto row = stmt.row();
            current_parent = storage::col_opt_text(row, "parent_id");
            current_key = storage::col_text(row, "name_key");
        }
        const auto parent =
            target_parent(conn, folder, access.library_id, current_parent, patch.parent_id);
        check_sibling_name(conn, access.library_id, parent, name ? name->key : current_key, folder);
        auto update = conn.cached(kUpdateFolderSql);
        update.bind(1, parent);
        if (name) {
            update.bind(2, name->text).bind(3, name->key);
        } else {
            update.bind_null(2).bind_null(3);
        }
        update.bind(4, util::now_millis()).bind(5, folder.to_string());
        update.run();
        return folder_with_count(conn, folder);
    });
}

std::int64_t delete_folder(const storage::Database& db, const util::Uuid& account,
                           const util::Uuid& folder, Deadline deadline) {
    return in_write_transaction(db, deadline, [&](storage::Connection& conn) {
        require_editor(folder_role(conn, account, folder).role);
        const std::string folder_id = folder.to_string();
        auto count = conn.cached(kSubtreePlacementsSql);
        count.bind(1, folder_id).bind(2, kWalkBound);
        const std::int64_t unfiled = count.scalar_int().value_or(0);
        // The keys cascade: sub-folders level by level, and every placement in the subtree.
        conn.cached(kDeleteFolderSql).bind(1, folder_id).run();
        return unfiled;
    });
}

std::vector<storage::rows::SongItem>
folder_tracks(const storage::Database& db, const util::Uuid& account, const util::Uuid& library,
              const FolderChoice& folder, std::optional<std::int64_t> offset,
              std::optional<std::int64_t> limit, Deadline deadline) {
    const std::int64_t first = offset.value_or(0);
    const std::int64_t count = limit.value_or(kDefaultLimit);
    check_page(first, count);
    const std::string account_id = account.to_string();
    const std::string library_id = library.to_string();
    if (folder) {
        const bool visible = catalog::guarded([&] {
            auto conn = db.acquire(deadline);
            auto stmt = conn->cached(kFolderAccessSql);
            stmt.bind(1, account_id).bind(2, folder->to_string()).bind(3, library_id);
            return stmt.step();
        });
        if (!visible) {
            throw util::ServiceError::not_found();
        }
    } else if (!catalog::member_library(db, account, library)) {
        throw util::ServiceError::not_found();
    }
    const std::string& sql = folder ? folder_page_sql() : unfiled_page_sql();
    const std::string chosen = folder ? folder->to_string() : library_id;
    return catalog::query_songs(db, account, sql, [&](storage::Statement& stmt) {
        stmt.bind(1, account_id).bind(2, chosen).bind(3, count).bind(4, first);
    });
}

std::int64_t place_tracks(const storage::Database& db, const util::Uuid& account,
                          const util::Uuid& library, std::span<const util::Uuid> track_ids,
                          const std::optional<util::Uuid>& folder, Deadline deadline) {
    if (track_ids.size() > kMaxPlacementIds) {
        throw util::ServiceError::invalid();
    }
    const IdSet ids = id_set(track_ids);
    const std::string library_id = library.to_string();
    return in_write_transaction(db, deadline, [&](storage::Connection& conn) {
        require_editor(member_role(conn, account, library));
        if (folder) {
            folder_in_library(conn, *folder, library_id);
        }
        if (count_of(conn, kAvailableCountSql, library_id, ids.json) != ids.count) {
            throw util::ServiceError::not_found();
        }
        if (folder) {
            auto file = conn.cached(kFileTracksSql);
            file.bind(1, library_id).bind(2, folder->to_string()).bind(3, account.to_string());
            file.bind(4, util::now_millis()).bind(5, ids.json);
            file.run();
        } else {
            conn.cached(kUnfileTracksSql).bind(1, library_id).bind(2, ids.json).run();
        }
        return ids.count;
    });
}

} // namespace tarnwick::services::library
