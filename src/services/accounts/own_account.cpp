#include "services/accounts/own_account.hpp"

#include "catalog/read_support.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::accounts {

namespace {

using catalog::guarded;

std::int64_t end_sessions_but(storage::Connection& tx, const util::Uuid& account,
                              const util::Uuid& keep, std::int64_t now) {
    auto stmt = tx.cached("UPDATE session SET revoked_at = ? WHERE user_id = ? AND revoked_at IS "
                          "NULL AND id <> ?");
    stmt.bind(1, now).bind(2, account.to_string()).bind(3, keep.to_string());
    return static_cast<std::int64_t>(stmt.run());
}

} // namespace

void set_password(const storage::Database& db, const util::Uuid& account,
                  std::string_view password_hash, const util::Uuid& keep, std::int64_t now,
                  Deadline deadline) {
    guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        {
            auto stmt =
                tx->cached("UPDATE account SET password_hash = ?, updated_at = ? WHERE id = "
                           "? AND disabled = 0");
            stmt.bind(1, password_hash).bind(2, now).bind(3, account.to_string());
            // Removed or disabled since the caller's credential was read: nothing is written.
            if (stmt.run() == 0) {
                throw util::ServiceError::not_found();
            }
        }
        end_sessions_but(*tx, account, keep, now);
        storage::audit::insert_audit_event(
            *tx, {account, storage::audit::account_web_password_set, account, now});
        tx.commit();
    });
}

std::int64_t end_other_sessions(const storage::Database& db, const util::Uuid& account,
                                const util::Uuid& keep, std::int64_t now, Deadline deadline) {
    return guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        const std::int64_t ended = end_sessions_but(*tx, account, keep, now);
        tx.commit();
        return ended;
    });
}

} // namespace tarnwick::services::accounts
