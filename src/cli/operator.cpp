#include "cli/operator.hpp"

#include <cstdlib>
#include <optional>

#include "config/config.hpp"
#include "state/app_state.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/service_call.hpp"
#include "util/start_error.hpp"
#include "util/text.hpp"

namespace tarnwick::cli {

namespace {

std::optional<storage::rows::AccountRow> find(const storage::Database& db, std::string_view name) {
    try {
        return storage::service_call(
            [&] { return storage::accounts::find_by_username(db, util::trim(name)); });
    } catch (const util::ServiceError& e) {
        throw util::StartError(e.what());
    }
}

} // namespace

storage::rows::AccountRow require_admin(const storage::Database& db, std::string_view actor) {
    const auto account = find(db, actor);
    if (!account) {
        throw util::StartError("account not found: " + std::string(actor));
    }
    if (account->role != storage::rows::AccountRole::Admin || account->disabled) {
        throw util::StartError("account is not an active administrator: " + std::string(actor));
    }
    return *account;
}

storage::rows::AccountRow require_account(const storage::Database& db, std::string_view username) {
    auto account = find(db, username);
    if (!account) {
        throw util::StartError("account not found: " + std::string(username));
    }
    return std::move(*account);
}

std::string secret_from_env(std::string_view name) {
    const std::string variable(name);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) {
        throw util::StartError(variable + " is required", {"environment variable not found"});
    }
    std::string secret(value);
    if (!util::is_valid_utf8(secret)) {
        throw util::StartError(variable + " is required",
                               {"environment variable was not valid unicode"});
    }
    if (util::trim(secret).empty()) {
        throw util::StartError(variable + " cannot be empty");
    }
    return secret;
}

util::StartError describe_service_error(const util::ServiceError& error,
                                        const util::Uuid& library_id) {
    switch (error.kind()) {
    case util::ServiceError::Kind::NotFound:
    case util::ServiceError::Kind::Forbidden:
        return util::StartError("library not found: " + library_id.to_string());
    case util::ServiceError::Kind::Invalid:
        return util::StartError("the request was refused as invalid");
    case util::ServiceError::Kind::Conflict:
        return util::StartError("library " + library_id.to_string() +
                                " is being scanned, or another library already has that path; try "
                                "again once the scan is over");
    default:
        return util::StartError(error.what());
    }
}

void require_data_folder(const state::AppState& state) {
    if (!state.owns_data_folder) {
        const std::string path = state.config ? state.config->database_path.string() : "";
        throw util::StartError(path +
                               " is open in another process; stop the server before running this");
    }
}

} // namespace tarnwick::cli
