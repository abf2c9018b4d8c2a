#include "api/auth/setup.hpp"

#include <future>

#include "api/auth/auth.hpp"
#include "api/auth/web_session.hpp"
#include "api/libraries/libraries.hpp"
#include "catalog/libraries.hpp"
#include "http/api_error.hpp"
#include "services/accounts/accounts.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "json/requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::auth {

namespace {

using http::ApiError;
using FirstLibrary = std::optional<libraries::CreateLibraryResponse>;

constexpr std::string_view log_target = "tarnwick_server::api::setup";

// The longest the answer waits for the first library.
constexpr std::chrono::seconds first_library_wait{5};

[[noreturn]] void refuse(ApiError::Kind kind) {
    throw http::ApiErrorException(kind);
}

// Inserts the administrator only while no account exists; nothing when one does.
std::optional<util::Uuid> insert_first_admin(const state::AppState& state,
                                             const http::Request& request,
                                             std::string_view username, std::string_view hash) {
    try {
        return services::accounts::insert_first_admin(*state.db, request.context.deadline, username,
                                                      hash, util::now_millis());
    } catch (const storage::Error& e) {
        throw http::ApiErrorException(http::log_database_failure(e.what()));
    }
}

// Runs the first-library task on serve's request-task thread and waits for it at most
// min(R / 2, 5 s), R being what is left of the request time-out since the handler started. The
// task is not cancelled when the wait runs out: the library then appears after the answer.
FirstLibrary wait_first_library(const state::AppState& state, const util::Uuid& admin,
                                std::chrono::steady_clock::time_point started) {
    if (!state.music_dir) {
        return std::nullopt; // the task would end at once, without a word
    }
    if (!state.request_tasks) {
        return first_library(state, admin); // no serving process: on this thread
    }
    auto promise = std::make_shared<std::promise<FirstLibrary>>();
    auto future = promise->get_future();
    state::AppState task_state = state;
    task_state.request_tasks.reset(); // the pool must not own itself through its own task
    const bool posted = state.request_tasks->try_post([task_state, admin, promise] {
        try {
            promise->set_value(first_library(task_state, admin));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    if (!posted) {
        util::log_error(log_target, "the first library's task failed",
                        {{"error", "the task could not be started"}});
        return std::nullopt;
    }
    using std::chrono::nanoseconds;
    const nanoseconds timeout = state.request_timeout;
    const nanoseconds elapsed = std::chrono::steady_clock::now() - started;
    const nanoseconds left = elapsed >= timeout ? nanoseconds(0) : timeout - elapsed;
    const nanoseconds wait = std::min<nanoseconds>(left / 2, first_library_wait);
    if (future.wait_for(wait) != std::future_status::ready) {
        util::log_warn(log_target, "the music folder is slow to answer: setup answers now, and the "
                                   "first library appears once it is made");
        return std::nullopt;
    }
    try {
        return future.get();
    } catch (const std::exception& e) {
        util::log_error(log_target, "the first library's task failed",
                        {{"error", std::string_view(e.what())}});
        return std::nullopt;
    }
}

} // namespace

FirstLibrary first_library(const state::AppState& state, const util::Uuid& admin) {
    if (!state.music_dir) {
        return std::nullopt;
    }
    const std::string path = state.music_dir->string();
    try {
        if (!tarnwick::catalog::all_libraries(*state.db).empty()) {
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        util::log_warn(log_target,
                       "the first library was not created: the libraries could not be "
                       "listed",
                       {{"error", std::string_view(e.what())}});
        return std::nullopt;
    }
    try {
        auto created = libraries::create_library(state, admin, "Music", path,
                                                 storage::rows::LibraryVisibility::Private);
        util::log_info(log_target, "the first library was created from TARNWICK_MUSIC_DIR",
                       {{"library_id", created.library_id.to_string()}, {"path", path}});
        return created;
    } catch (const http::ApiErrorException& e) {
        if (e.error().kind() == ApiError::Kind::Validation) {
            util::log_warn(log_target,
                           "TARNWICK_MUSIC_DIR names no directory this server can register; add a "
                           "library from Administration",
                           {{"path", path}});
        } else {
            util::log_warn(log_target,
                           "the first library could not be created from TARNWICK_MUSIC_DIR; check "
                           "Administration",
                           {{"path", path}});
        }
        return std::nullopt;
    }
}

http::Response setup_status(const state::AppState& state, http::Request& request) {
    bool required = false;
    try {
        required = services::accounts::setup_required(*state.db, request.context.deadline);
    } catch (const storage::Error& e) {
        return http::log_database_failure(e.what()).into_response();
    }
    // The token file's place is told only while it may be used: once an account exists the
    // server's folders are nobody's business who has not signed in.
    std::optional<std::string> token_file;
    if (required && state.setup_token) {
        const auto current = state.setup_token->current();
        if (current.kind == tarnwick::auth::Current::Kind::File) {
            token_file = current.path.string();
        }
    }
    return http::json_response([&](std::string& out) {
        auto object = json::begin_object(out, 3);
        json::field_bool(object, "required", required);
        json::field_bool(object, "music_folder_set", state.music_dir.has_value());
        json::field_opt_str(object, "setup_token_file", token_file);
        json::end_object(object);
    });
}

http::Response setup(const state::AppState& state, http::Request& request) {
    const auto started = std::chrono::steady_clock::now();
    const auto& body = request.body_as<json::SetupRequest>();
    check_origin(state, auth::ingress_prefix(request), request.headers);
    if (services::provider_only(state)) {
        refuse(ApiError::Kind::PasswordSignInDisabled);
    }
    if (!state.setup_token) {
        refuse(ApiError::Kind::Conflict);
    }
    const std::string_view presented = body.setup_token ? *body.setup_token : std::string_view();
    switch (tarnwick::auth::check(*state.setup_token, presented)) {
    case tarnwick::auth::Check::Rejected:
        refuse(ApiError::Kind::SetupTokenRejected);
    case tarnwick::auth::Check::Spent:
        refuse(ApiError::Kind::Conflict);
    case tarnwick::auth::Check::Accepted:
        break;
    }
    std::string_view username;
    try {
        username = services::accounts::validate_username(body.username);
    } catch (const util::ServiceError&) {
        refuse(ApiError::Kind::Validation);
    }
    if (body.password.size() < tarnwick::auth::min_password_bytes) {
        refuse(ApiError::Kind::Validation);
    }
    std::string hash;
    try {
        hash = tarnwick::auth::hash_password(body.password);
    } catch (const std::exception& e) {
        throw http::ApiErrorException(
            http::from_catalog_error(util::ServiceError::security(e.what())));
    }
    const auto id = insert_first_admin(state, request, username, hash);
    // The token is spent either way: by this administrator or by the one created meanwhile.
    tarnwick::auth::delete_file(*state.setup_token);
    if (!id) {
        refuse(ApiError::Kind::Conflict);
    }
    const FirstLibrary library = wait_first_library(state, *id, started);
    return http::json_response(
        [&](std::string& out) {
            auto object = json::begin_object(out, 2);
            json::field_uuid(object, "user_id", *id);
            if (library) {
                object.key("library");
                libraries::to_json(out, *library);
            } else {
                json::field_null(object, "library");
            }
            json::end_object(object);
        },
        201);
}

} // namespace tarnwick::api::auth
