#include "api/accounts/admin_users.hpp"

#include "api/accounts/account_json.hpp"
#include "api/auth/access.hpp"
#include "library/lifecycle/pending_deletions.hpp"
#include "services/accounts/account_updates.hpp"
#include "services/accounts/accounts.hpp"
#include "storage/decode.hpp"
#include "json/account_requests.hpp"

namespace tarnwick::api::accounts {

namespace {

using http::ApiError;

[[noreturn]] void refuse(ApiError::Kind kind) {
    throw http::ApiErrorException(kind);
}

services::accounts::IdentityProvider provider_of(const state::AppState& state) {
    return services::accounts::IdentityProvider::of(state.services.get());
}

http::Response user_response(const storage::rows::UserItem& user, int status = 200) {
    return http::json_response([&](std::string& out) { to_json(out, user); }, status);
}

} // namespace

http::Response list_users(const state::AppState& state, http::Request& request) {
    const auto users = services::accounts::list_users(*state.db, provider_of(state),
                                                      auth::caller(request).account_id);
    return http::json_response([&](std::string& out) { to_json(out, users); });
}

http::Response create_user(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto& body = request.body_as<json::CreateUserRequest>();
    auth::require_provider_session(state, caller);
    const bool only = services::provider_only(state);
    const storage::rows::AccountRole role = storage::rows::account_role_from_str(body.role);
    if (!body.web_password) {
        if (!body.oidc_subject && !only) {
            refuse(ApiError::Kind::Validation);
        }
        return user_response(services::accounts::create_provider_account(
                                 *state.db, provider_of(state), caller.account_id, body.username,
                                 body.oidc_subject, role),
                             201);
    }
    if (only) {
        refuse(ApiError::Kind::PasswordSignInDisabled);
    }
    if (body.oidc_subject) {
        refuse(ApiError::Kind::Validation);
    }
    return user_response(services::accounts::create_user(*state.db, provider_of(state),
                                                         caller.account_id, body.username,
                                                         *body.web_password, role),
                         201);
}

http::Response update_user(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto& body = request.body_as<json::UpdateUserRequest>();
    if (body.web_password && services::provider_only(state)) {
        refuse(ApiError::Kind::PasswordSignInDisabled);
    }
    if (body.subsonic_password) {
        if (!state.subsonic_enabled) {
            refuse(ApiError::Kind::SubsonicDisabled);
        }
        auth::require_provider_session(state, caller);
    }
    services::accounts::AccountChanges changes;
    changes.library_ids = body.library_ids;
    changes.subsonic_password = body.subsonic_password;
    changes.web_password = body.web_password;
    if (body.role) {
        changes.role = storage::rows::account_role_from_str(*body.role);
    }
    changes.disabled = body.disabled;
    return user_response(services::accounts::update_user(
        *state.db, state.instance_key.get(), provider_of(state), caller.account_id,
        request.param("username").value_or(""), changes));
}

http::Response delete_user(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    // No batch starts well before the request's deadline; what is left goes to the pending
    // deletions' task, and the answer says where to follow it.
    const auto until = library::lifecycle::answer_until(request.context.deadline);
    const auto left = services::accounts::delete_account(
        *state.db, caller.account_id, request.param("username").value_or(""), until);
    if (!left) {
        return http::empty_response(204);
    }
    library::lifecycle::wake_pending_deletions();
    const auto progress = services::accounts::deletion_progress(*state.db, caller.account_id,
                                                                storage::decode_uuid(*left));
    const DeletionProgressResponse body{*left, "account", progress ? progress->started_at : 0,
                                        progress ? progress->left : 0};
    auto response = http::json_response([&](std::string& out) { to_json(out, body); }, 202);
    response.headers.set("location", "/api/v2/admin/deletions/" + *left);
    return response;
}

http::Response get_deletion(const state::AppState& state, http::Request& request) {
    const auto deletion_id = auth::path_id(request, "deletion_id");
    const auto progress = services::accounts::deletion_progress(
        *state.db, auth::caller(request).account_id, deletion_id);
    if (!progress) {
        refuse(ApiError::Kind::NotFound);
    }
    const DeletionProgressResponse body{progress->id, progress->kind, progress->started_at,
                                        progress->left};
    return http::json_response([&](std::string& out) { to_json(out, body); });
}

} // namespace tarnwick::api::accounts
