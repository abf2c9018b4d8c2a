#pragma once

// Credit decisions of a library and the gate of every library operation reserved to those who
// run the library: its owners and managers.

#include "storage/sqlite.hpp"
#include "util/uuid.hpp"

namespace tarnwick::credit_decisions {

// Passes when the account's membership role in the library is "owner" or "manager", read on
// the connection given (a writer's open transaction, so the role and the write see one state).
// ServiceError NotFound without a membership, Forbidden for a listener, Database when the read
// fails. Administrators pass only as members.
void member_role(database::Connection& conn, const util::Uuid& account, const util::Uuid& library);

} // namespace tarnwick::credit_decisions
