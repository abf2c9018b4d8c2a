#include "storage/libraries/library_members.hpp"

#include "storage/audit/audit_log.hpp"
#include "storage/decode.hpp"
#include "util/assert.hpp"

namespace tarnwick::storage::libraries {

FlagChange set_accepts_uploads(storage::Connection& transaction, const util::Uuid& actor,
                               const util::Uuid& library_id, bool wanted, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "the uploads flag and its audit row are written in one transaction");
    const std::string id = library_id.to_string();
    std::optional<bool> current;
    {
        auto stmt = transaction.cached("SELECT accepts_uploads FROM library WHERE id=?");
        stmt.bind(1, id);
        if (stmt.step()) {
            current = storage::col_flag(stmt.row(), "accepts_uploads");
        }
    }
    if (!current) {
        return FlagChange::NoSuchLibrary;
    }
    if (*current == wanted) {
        return FlagChange::Unchanged;
    }
    {
        auto stmt = transaction.cached("UPDATE library SET accepts_uploads=? WHERE id=?");
        stmt.bind(1, wanted ? 1 : 0).bind(2, id);
        stmt.run();
    }
    storage::audit::insert_audit_event(
        transaction, {actor, wanted ? audit::library_uploads_opened : audit::library_uploads_closed,
                      library_id, now});
    return FlagChange::Changed;
}

bool set_member(storage::Connection& transaction, const util::Uuid& actor,
                const util::Uuid& library_id, const util::Uuid& user_id, std::string_view role,
                std::int64_t now, bool keep_owner_row) {
    TW_ASSERT(transaction.in_transaction(),
              "a membership and its audit row are written in one transaction");
    auto stmt = transaction.cached(
        "INSERT INTO library_member (library_id, user_id, role, created_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (library_id, user_id) DO UPDATE SET role = excluded.role WHERE ? = 0 OR "
        "library_member.role <> 'owner'");
    stmt.bind(1, library_id.to_string())
        .bind(2, user_id.to_string())
        .bind(3, role)
        .bind(4, now)
        .bind(5, keep_owner_row ? 1 : 0);
    if (stmt.run() == 0) {
        return false;
    }
    storage::audit::insert_audit_event(transaction,
                                       {actor, audit::library_member_set, library_id, now});
    return true;
}

bool remove_member(storage::Connection& transaction, const util::Uuid& actor,
                   const util::Uuid& library_id, const util::Uuid& user_id, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "a membership's removal and its audit row are written in one transaction");
    auto stmt = transaction.cached(
        "DELETE FROM library_member WHERE library_id = ? AND user_id = ? AND role != 'owner'");
    stmt.bind(1, library_id.to_string()).bind(2, user_id.to_string());
    if (stmt.run() != 1) {
        return false;
    }
    storage::audit::insert_audit_event(transaction,
                                       {actor, audit::library_member_removed, library_id, now});
    return true;
}

std::vector<LibraryMember>
members_seen_by(const storage::Database& db,
                std::optional<std::chrono::steady_clock::time_point> deadline,
                const util::Uuid& library_id, const util::Uuid& viewer) {
    auto conn = db.acquire(deadline);
    auto stmt = conn->cached(
        "SELECT m.user_id, a.username, m.role, m.created_at FROM library_member m JOIN "
        "account a ON a.id = m.user_id WHERE m.library_id = ? AND EXISTS (SELECT 1 FROM "
        "library_member self WHERE self.library_id = m.library_id AND self.user_id = ?) "
        "ORDER BY a.username COLLATE NOCASE");
    stmt.bind(1, library_id.to_string()).bind(2, viewer.to_string());
    std::vector<LibraryMember> members;
    for (storage::Row row : stmt.rows()) {
        members.push_back({storage::decode_uuid(storage::col_text(row, "user_id")),
                           storage::col_text(row, "username"), storage::col_text(row, "role"),
                           storage::col_int(row, "created_at")});
    }
    return members;
}

bool library_exists(const storage::Database& db,
                    std::optional<std::chrono::steady_clock::time_point> deadline,
                    const util::Uuid& library_id) {
    auto conn = db.acquire(deadline);
    return conn->cached("SELECT 1 FROM library WHERE id = ?")
        .bind(1, library_id.to_string())
        .scalar_int()
        .has_value();
}

} // namespace tarnwick::storage::libraries
