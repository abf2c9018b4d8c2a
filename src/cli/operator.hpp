#pragma once

// What every operator command of the command line starts with: the administrator it acts as
// (`--actor`), the account it acts on, and secrets read from the environment rather than argv.
// Failures are StartError with the command's message, printed on standard error.

#include <string>
#include <string_view>

#include "storage/rows/account_rows.hpp"
#include "util/start_error.hpp"
#include "util/uuid.hpp"

namespace tarnwick::util {
class ServiceError;
}

namespace tarnwick::storage {
class Database;
}

namespace tarnwick::state {
struct AppState;
}

namespace tarnwick::cli {

// The account named `actor` (trimmed, any letter case) when it is an administrator that is not
// disabled. "account not found: {}" or "account is not an active administrator: {}" with the
// name as typed; a database failure with the database error's text.
storage::rows::AccountRow require_admin(const storage::Database& db, std::string_view actor);

// The account named `username` (trimmed, any letter case), disabled or not; "account not
// found: {}" with the name as typed.
storage::rows::AccountRow require_account(const storage::Database& db, std::string_view username);

// The value of the environment variable, as read. "{} is required" when it is unset or not
// valid UTF-8 (the system's reason kept as the cause); "{} cannot be empty" when only white
// space; both name the variable.
std::string secret_from_env(std::string_view name);

// The command's failure for an error of a library service: "library not found: {}" for
// NotFound and Forbidden alike, "the request was refused as invalid", the busy-library text for
// Conflict; any other error keeps its own text.
util::StartError describe_service_error(const util::ServiceError& error,
                                        const util::Uuid& library_id);

// For commands that run work only the process owning the data folder may run (a scan started
// here): "{} is open in another process; stop the server before running this" (the database
// path) unless this process has the folder to itself.
void require_data_folder(const state::AppState& state);

} // namespace tarnwick::cli
