#include "storage/audit/audit_log.hpp"

#include "util/assert.hpp"

namespace tarnwick::storage::audit {

void insert_audit_event(Connection& transaction, const AuditEvent& event) {
    TW_ASSERT(transaction.in_transaction(),
              "an audit event stands or falls with the caller's transaction");
    auto stmt =
        transaction.cached("INSERT INTO audit_event (actor_user_id, kind, subject_id, occurred_at) "
                           "VALUES (?, ?, ?, ?)");
    if (event.actor) {
        stmt.bind(1, event.actor->to_string());
    } else {
        stmt.bind_null(1);
    }
    stmt.bind(2, event.kind);
    if (event.subject) {
        stmt.bind(3, event.subject->to_string());
    } else {
        stmt.bind_null(3);
    }
    stmt.bind(4, event.occurred_at);
    stmt.run();
}

} // namespace tarnwick::storage::audit
