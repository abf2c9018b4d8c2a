#include "cli/operator.hpp"

#include <cstdlib>
#include <optional>

#include "config/config.hpp"
#include "services/app_state.hpp"
#include "storage/account_store.hpp"
#include "storage/service_call.hpp"
#include "util/start_error.hpp"
#include "util/text.hpp"

namespace tarnwick::cli {

namespace {

std::optional<AccountRow> find(const database::Database& db, std::string_view name) {
    try {
        return database::service_call(
            [&] { return accounts::find_by_username(db, text::trim(name)); });
    } catch (const ServiceError& e) {
        throw StartError(e.what());
    }
}

} // namespace

AccountRow require_admin(const database::Database& db, std::string_view actor) {
    const auto account = find(db, actor);
    if (!account) {
        throw StartError("account not found: " + std::string(actor));
    }
    if (account->role != AccountRole::Admin || account->disabled) {
        throw StartError("account is not an active administrator: " + std::string(actor));
    }
    return *account;
}

AccountRow require_account(const database::Database& db, std::string_view username) {
    auto account = find(db, username);
    if (!account) {
        throw StartError("account not found: " + std::string(username));
    }
    return std::move(*account);
}

std::string secret_from_env(std::string_view name) {
    const std::string variable(name);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) {
        throw StartError(variable + " is required", {"environment variable not found"});
    }
    std::string secret(value);
    if (!text::is_valid_utf8(secret)) {
        throw StartError(variable + " is required", {"environment variable was not valid unicode"});
    }
    if (text::trim(secret).empty()) {
        throw StartError(variable + " cannot be empty");
    }
    return secret;
}

StartError describe_service_error(const ServiceError& error, const util::Uuid& library_id) {
    switch (error.kind()) {
    case ServiceError::Kind::NotFound:
    case ServiceError::Kind::Forbidden:
        return StartError("library not found: " + library_id.to_string());
    case ServiceError::Kind::Invalid:
        return StartError("the request was refused as invalid");
    case ServiceError::Kind::Conflict:
        return StartError("library " + library_id.to_string() +
                          " is being scanned, or another library already has that path; try "
                          "again once the scan is over");
    default:
        return StartError(error.what());
    }
}

void require_data_folder(const services::AppState& state) {
    if (!state.owns_data_folder) {
        const std::string path = state.config ? state.config->database_path.string() : "";
        throw StartError(path + " is open in another process; stop the server before running this");
    }
}

} // namespace tarnwick::cli
