#include "library/lifecycle/library_lifecycle.hpp"

#include <sys/stat.h>

#include <sqlite3.h>

#include "catalog/libraries.hpp"
#include "catalog/read_support.hpp"
#include "library/scan/scanner.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/libraries/library_members.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"
#include "json/writer.hpp"

namespace tarnwick::library::lifecycle {

namespace {

constexpr std::size_t max_name_chars = 160;

std::string flag_details(std::string_view name, bool value) {
    std::string out = json::new_buffer();
    auto object = json::begin_object(out, 1);
    json::field_bool(object, name, value);
    json::end_object(object);
    return out;
}

} // namespace

bool is_duplicate_key(const storage::Error& error) {
    return error.extended_code() == SQLITE_CONSTRAINT_UNIQUE ||
           error.extended_code() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

void register_library(const storage::Database& db, const storage::rows::LibraryRoot& library,
                      const util::Uuid& owner, storage::rows::LibraryVisibility visibility,
                      std::int64_t now,
                      std::optional<std::chrono::steady_clock::time_point> deadline) {
    // The root's uniqueness is the table's: tested by the insert itself, under the write lock
    // every writer takes, so no other registration can slip between a test and the write.
    auto guard = storage::write_lock(db, deadline);
    auto tx = storage::begin_immediate(db);
    {
        // An account whose deletion has begun takes no new library: its deletion would have to
        // stop at it, with the account's summaries gone already.
        auto stmt =
            tx->cached("SELECT 1 FROM pending_deletion WHERE kind = 'account' AND subject_id = ?");
        stmt.bind(1, owner.to_string());
        if (stmt.step()) {
            throw util::ServiceError::conflict();
        }
    }
    const std::string id = library.id.to_string();
    tx->cached("INSERT INTO library (id, owner_user_id, name, root_path, visibility, created_at, "
               "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(1, id)
        .bind(2, owner.to_string())
        .bind(3, library.name)
        .bind(4, library.root_path.string())
        .bind(5, storage::rows::library_visibility_text(visibility))
        .bind(6, now)
        .bind(7, now)
        .run();
    tx->cached("INSERT INTO library_member (library_id, user_id, role, created_at) "
               "VALUES (?, ?, 'owner', ?)")
        .bind(1, id)
        .bind(2, owner.to_string())
        .bind(3, now)
        .run();
    storage::audit::insert_audit_event(*tx,
                                       {owner, storage::audit::library_created, library.id, now});
    tx.commit();
}

LibraryStanding library_standing(storage::Connection& connection, const util::Uuid& library_id,
                                 const util::Uuid& actor, bool admin_authority) {
    return catalog::guarded([&] {
        const std::string account = actor.to_string();
        auto stmt = connection.cached(
            "SELECT (SELECT role FROM library_member WHERE library_id = l.id AND user_id = ?) "
            "AS role, EXISTS(SELECT 1 FROM account WHERE id = ? AND role = 'admin' AND "
            "disabled = 0) AS admin FROM library l WHERE l.id = ?");
        stmt.bind(1, account).bind(2, account).bind(3, library_id.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::not_found();
        }
        const storage::Row row = stmt.row();
        if (admin_authority && storage::col_int(row, "admin") != 0) {
            return LibraryStanding::Administrator;
        }
        const auto role = storage::col_opt_text(row, "role");
        if (role == "owner") {
            return LibraryStanding::Owner;
        }
        if (role == "manager") {
            return LibraryStanding::Manager;
        }
        if (role == "listener") {
            return LibraryStanding::Listener;
        }
        throw util::ServiceError::not_found();
    });
}

void record_audit(storage::Connection& connection, const std::optional<util::Uuid>& actor,
                  std::string_view kind, const util::Uuid& subject, std::string_view details_json) {
    catalog::guarded([&] {
        auto stmt = connection.cached("INSERT INTO audit_event (actor_user_id, kind, subject_id, "
                                      "occurred_at, details_json) VALUES (?, ?, ?, ?, ?)");
        stmt.bind(1, actor ? std::optional(actor->to_string()) : std::nullopt)
            .bind(2, kind)
            .bind(3, subject.to_string())
            .bind(4, util::now_millis())
            .bind(5, details_json)
            .run();
    });
}

std::filesystem::path resolve_new_root(std::string_view requested) {
    if (requested.empty()) {
        throw util::ServiceError::invalid();
    }
    const std::filesystem::path path{std::string(requested)};
    // The entry the text names: trailing separators and "." components would make lstat follow a
    // link ("link/" is its target), so they are dropped for the check.
    std::string named(requested);
    while (named.size() > 1 && (named.ends_with('/') || named.ends_with("/."))) {
        named.pop_back();
    }
    struct stat entry {};
    if (::lstat(named.c_str(), &entry) != 0 || S_ISLNK(entry.st_mode) || !S_ISDIR(entry.st_mode)) {
        throw util::ServiceError::invalid();
    }
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (error || !util::is_valid_utf8(canonical.native())) {
        throw util::ServiceError::invalid();
    }
    return canonical;
}

bool same_root(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto parts = [](const std::filesystem::path& p) {
        std::vector<std::string> out;
        for (const auto& part : p) {
            if (part.empty() || part == ".") {
                continue;
            }
            out.push_back(part.native());
        }
        return out;
    };
    return a.is_absolute() == b.is_absolute() && parts(a) == parts(b);
}

LibraryUpdated edit_library(const library::LibraryState& state, const util::Uuid& actor,
                            const util::Uuid& library_id, const LibraryUpdate& update,
                            bool admin_authority) {
    const bool locking = update.path || update.follow_links || update.watch;
    if (!update.name && !locking && !update.accepts_uploads) {
        throw util::ServiceError::invalid();
    }
    const storage::Database& db = *state.db;
    LibraryStanding standing;
    {
        auto conn = catalog::guarded([&] { return db.acquire(); });
        standing = library_standing(*conn, library_id, actor, admin_authority);
    }
    const bool admin_only = locking || update.accepts_uploads;
    if (admin_only ? standing != LibraryStanding::Administrator
                   : standing > LibraryStanding::Owner) {
        throw util::ServiceError::forbidden();
    }
    std::optional<std::string> new_name;
    if (update.name) {
        const auto trimmed = util::trim(*update.name);
        if (trimmed.empty() || util::char_count(trimmed) > max_name_chars ||
            util::has_control_char(trimmed)) {
            throw util::ServiceError::invalid();
        }
        new_name = std::string(trimmed);
    }
    std::optional<std::filesystem::path> new_root;
    if (update.path) {
        new_root = resolve_new_root(*update.path);
    }
    std::optional<util::FifoMutex::Guard> library_lock;
    if (locking) {
        library_lock = state.scanner->try_library_lock(library_id);
        if (!library_lock) {
            throw util::ServiceError::conflict();
        }
    }
    const auto stored = catalog::library_settings(db, library_id);
    if (!stored) {
        throw util::ServiceError::not_found();
    }
    const bool renamed = new_name && *new_name != stored->library.name;
    const bool moved = new_root && !same_root(*new_root, stored->library.root_path);
    const bool links_changed = update.follow_links && *update.follow_links != stored->follow_links;
    const bool watch_changed = update.watch && *update.watch != stored->watch;
    const char* trigger = moved ? "library_moved" : links_changed ? "manual" : nullptr;

    std::optional<util::Uuid> scan_id;
    {
        auto write = storage::write_lock(db);
        catalog::guarded([&] {
            auto tx = storage::begin_immediate(db);
            const std::int64_t now = util::now_millis();
            std::int64_t changed = 0;
            try {
                auto stmt = tx->cached(
                    "UPDATE library SET name = COALESCE(?, name), root_path = COALESCE(?, "
                    "root_path), follow_links = COALESCE(?, follow_links), watch = COALESCE(?, "
                    "watch), updated_at = ? WHERE id = ?");
                stmt.bind(1, new_name)
                    .bind(2, new_root ? std::optional(new_root->string()) : std::nullopt)
                    .bind(3, update.follow_links)
                    .bind(4, update.watch)
                    .bind(5, now)
                    .bind(6, library_id.to_string());
                changed = stmt.run();
            } catch (const storage::Error& error) {
                if (is_duplicate_key(error)) {
                    throw util::ServiceError::conflict();
                }
                throw;
            }
            if (changed == 0) {
                throw util::ServiceError::not_found();
            }
            if (renamed) {
                std::string details = json::new_buffer();
                auto object = json::begin_object(details, 1);
                json::field_str(object, "name", *new_name);
                json::end_object(object);
                record_audit(*tx, actor, "library.renamed", library_id, details);
            }
            if (moved) {
                record_audit(*tx, actor, "library.moved", library_id, "{}");
            }
            if (links_changed) {
                record_audit(*tx, actor, "library.follow_links_set", library_id,
                             flag_details("follow_links", *update.follow_links));
            }
            if (watch_changed) {
                record_audit(*tx, actor, "library.watch_set", library_id,
                             flag_details("watch", *update.watch));
            }
            if (update.accepts_uploads) {
                storage::libraries::set_accepts_uploads(
                    *tx, actor, library_id, *update.accepts_uploads, util::now_millis());
            }
            if (trigger != nullptr) {
                const util::Uuid id = util::Uuid::v4();
                tx->cached("INSERT INTO scan_job (id, library_id, requested_by, trigger, status, "
                           "created_at) VALUES (?, ?, ?, ?, 'queued', ?)")
                    .bind(1, id.to_string())
                    .bind(2, library_id.to_string())
                    .bind(3, actor.to_string())
                    .bind(4, trigger)
                    .bind(5, now)
                    .run();
                scan_id = id;
            }
            tx.commit();
        });
    }
    library_lock.reset();
    if (moved || watch_changed || links_changed) {
        state.scanner->libraries_changed();
    }
    if (scan_id) {
        storage::rows::LibraryRoot root = stored->library;
        if (new_name) {
            root.name = *new_name;
        }
        if (new_root) {
            root.root_path = *new_root;
        }
        state.scanner->start_scan(*scan_id, root);
    }
    return {scan_id};
}

} // namespace tarnwick::library::lifecycle
