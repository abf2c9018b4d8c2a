#include "api/libraries/libraries.hpp"

#include <filesystem>
#include <system_error>

#include "api/auth/access.hpp"
#include "catalog/libraries.hpp"
#include "http/api_error.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "library/scan/scanner.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::libraries {

namespace {

using http::ApiError;

[[noreturn]] void refuse(ApiError::Kind kind) {
    throw http::ApiErrorException(kind);
}

// The folder as the library's root: an existing directory that is not itself a link, in its
// canonical form. The canonical text must be UTF-8: a root stored with replacement characters
// would name a folder that does not exist.
std::string canonical_root(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path given{std::string(path)};
    const auto status = fs::symlink_status(given, ec);
    if (ec || !fs::exists(status) || fs::is_symlink(status) || !fs::is_directory(status)) {
        refuse(ApiError::Kind::Validation);
    }
    const fs::path canonical = fs::canonical(given, ec);
    if (ec) {
        refuse(ApiError::Kind::Validation);
    }
    std::string text = canonical.string();
    if (!util::is_valid_utf8(text)) {
        refuse(ApiError::Kind::Validation);
    }
    return text;
}

// The registration; another library with the same root is the conflict, nothing written.
void insert_library(const state::AppState& state, const storage::rows::LibraryRoot& library,
                    const util::Uuid& owner, storage::rows::LibraryVisibility visibility,
                    std::int64_t now,
                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    try {
        library::lifecycle::register_library(*state.db, library, owner, visibility, now, deadline);
    } catch (const storage::Error& e) {
        if (library::lifecycle::is_duplicate_key(e)) {
            refuse(ApiError::Kind::Conflict);
        }
        throw http::ApiErrorException(http::log_database_failure(e.what()));
    }
}

} // namespace

CreateLibraryResponse
create_library(const state::AppState& state, const util::Uuid& owner, std::string_view name,
               std::string_view path, storage::rows::LibraryVisibility visibility,
               std::optional<std::chrono::steady_clock::time_point> deadline) {
    const std::string root = canonical_root(path);
    const std::string_view trimmed = util::trim(name);
    if (trimmed.empty() || util::char_count(trimmed) > max_name_chars ||
        util::has_control_char(trimmed)) {
        refuse(ApiError::Kind::Validation);
    }
    const std::int64_t now = util::now_millis();
    const storage::rows::LibraryRoot library{util::Uuid::v4(), std::string(trimmed),
                                             std::filesystem::path(root)};
    insert_library(state, library, owner, visibility, now, deadline);
    // The write lock is free again: the scan's own insert takes it.
    util::Uuid scan_id;
    try {
        if (!state.scanner) {
            throw std::runtime_error("the scanner is not running");
        }
        state.scanner->libraries_changed();
        scan_id = library::scan::queue_scan(*state.scanner, library, "library_added", owner);
    } catch (const std::exception& e) {
        util::log_error(
            log_target, "initial scan queue failed",
            {{"error", std::string_view(e.what())}, {"library_id", library.id.to_string()}});
        refuse(ApiError::Kind::ServiceUnavailable);
    }
    return {library.id, scan_id};
}

http::Response list_libraries(const state::AppState& state, http::Request& request) {
    const auto libraries =
        tarnwick::catalog::libraries_for_member(*state.db, auth::caller(request).account_id);
    return http::json_response([&](std::string& out) { to_json(out, libraries); });
}

http::Response create_library(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::CreateLibraryRequest>();
    const auto created = create_library(
        state, auth::caller(request).account_id, body.name, body.path,
        storage::rows::parse_library_visibility(body.visibility), request.context.deadline);
    return http::json_response([&](std::string& out) { to_json(out, created); }, 201);
}

} // namespace tarnwick::api::libraries
