#include "services/accounts.hpp"

#include <algorithm>

#include "catalog/read_support.hpp"
#include "services/api_tokens.hpp"
#include "storage/account_store.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::access {

std::vector<util::Uuid> all_library_ids(const database::Database& db,
                                        const std::optional<std::vector<util::Uuid>>& requested) {
    const auto existing = catalog::guarded([&] {
        std::vector<util::Uuid> ids;
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT id FROM library ORDER BY id");
        for (const auto row : stmt.rows()) {
            ids.push_back(database::decode_uuid(row.text(0)));
        }
        return ids;
    });
    if (!requested) {
        return existing;
    }
    std::vector<util::Uuid> chosen;
    for (const auto& id : *requested) {
        if (std::find(existing.begin(), existing.end(), id) == existing.end()) {
            throw ServiceError::not_found();
        }
        if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) {
            chosen.push_back(id);
        }
    }
    return chosen;
}

} // namespace tarnwick::access

namespace tarnwick::account_removal {

void delete_account(const database::Database& db, const util::Uuid& actor,
                    std::string_view username) {
    access::require_admin(db, actor);
    const std::string_view name = text::trim(username);
    catalog::guarded([&] {
        auto guard = database::write_lock(db);
        auto tx = database::begin_immediate(db);
        access::is_admin(*tx, actor);
        std::string target_id;
        std::string stored_name;
        {
            auto stmt =
                tx->cached("SELECT id, username FROM account WHERE username = ? COLLATE NOCASE");
            stmt.bind(1, name);
            if (!stmt.step()) {
                throw ServiceError::not_found();
            }
            target_id = stmt.row().text(0);
            stored_name = stmt.row().text(1);
        }
        if (target_id == actor.to_string()) {
            throw ServiceError::forbidden();
        }
        {
            auto stmt = tx->cached("SELECT COUNT(*) FROM library WHERE owner_user_id = ?");
            stmt.bind(1, target_id);
            if (stmt.scalar_int().value_or(0) > 0) {
                throw ServiceError::conflict();
            }
        }
        {
            auto stmt = tx->cached("DELETE FROM account WHERE id = ?");
            stmt.bind(1, target_id);
            stmt.run();
        }
        {
            auto stmt =
                tx->cached("INSERT INTO audit_event (actor_user_id, kind, subject_id, occurred_at, "
                           "details_json) VALUES (?, ?, ?, ?, json_object('username', ?))");
            stmt.bind(1, actor.to_string()).bind(2, audit_kind::account_deleted);
            stmt.bind(3, target_id).bind(4, clock::now_millis()).bind(5, stored_name);
            stmt.run();
        }
        tx.commit();
    });
}

} // namespace tarnwick::account_removal
