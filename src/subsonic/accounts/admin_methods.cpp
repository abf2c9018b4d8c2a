// The account administration methods: getUser, getUsers, createUser, updateUser, deleteUser and
// changePassword, over the services of the JSON API's user administration. All are for
// administrators only, but for `getUser` and `changePassword` of the caller's own account:
// players read their own roles at sign-in and offer "change password".

#include "subsonic/accounts/admin_methods.hpp"
#include "auth/security.hpp"
#include "services/accounts/account_updates.hpp"
#include "services/accounts/accounts.hpp"
#include "subsonic/elements/record_elements.hpp"
#include "util/text.hpp"

namespace tarnwick::subsonic::accounts {

namespace {

services::accounts::IdentityProvider provider_of(const AppState& state) {
    return services::accounts::IdentityProvider::of(state.services.get());
}

const auth::InstanceKey& instance_key(const AppState& state) {
    if (!state.instance_key) {
        throw internal_error("the instance key is not loaded");
    }
    return *state.instance_key;
}

// A password parameter, decoded; every Subsonic password is held to the length of the web ones
// (before any account is looked up).
auth::WipedText checked_password(std::string_view value) {
    std::string decoded = decode_password_param(value);
    auth::WipedText password(decoded);
    auth::wipe(decoded);
    if (password.view().size() < auth::min_password_bytes) {
        throw SubsonicError::invalid(Messages::invalid_parameters);
    }
    return password;
}

std::string_view required_text(const SubsonicParams& params, std::string_view name) {
    const auto value = param_first(params, name);
    if (!value) {
        throw SubsonicError::missing();
    }
    return *value;
}

// The library list when `musicFolderId` is named at all (even with no valid value left).
std::optional<std::vector<util::Uuid>> folder_list(const SubsonicParams& params) {
    auto ids = param_uuid_list(params, "musicFolderId");
    if (!param_first(params, "musicFolderId")) {
        return std::nullopt;
    }
    return ids;
}

SubsonicNode get_user(const AppState& state, const SubsonicPrincipal& caller,
                      const SubsonicParams& params) {
    const auto requested = param_first(params, "username");
    const std::string_view username = requested ? *requested : caller.username;
    for (const auto& user :
         services::accounts::list_users(*state.db, provider_of(state), caller.account_id)) {
        if (util::equals_ascii_ci(user.username, username)) {
            return elements::user_element(user, *state.config);
        }
    }
    throw SubsonicError::not_found();
}

SubsonicNode get_users(const AppState& state, const SubsonicPrincipal& caller) {
    SubsonicNode node("users");
    for (const auto& user :
         services::accounts::list_users(*state.db, provider_of(state), caller.account_id)) {
        node.append_child(elements::user_element(user, *state.config));
    }
    return node;
}

SubsonicNode create_user(const AppState& state, const SubsonicPrincipal& caller,
                         const SubsonicParams& params) {
    const auth::WipedText password = checked_password(required_text(params, "password"));
    const auto folders = folder_list(params);
    const std::string_view username = required_text(params, "username");
    const bool admin_role = param_optional_bool(params, "adminRole").value_or(false);
    const storage::rows::UserItem user = services::accounts::create_subsonic_user(
        *state.db, instance_key(state), provider_of(state), caller.account_id, username,
        password.view(), folders, admin_role);
    return elements::user_element(user, *state.config);
}

SubsonicNode update_user(const AppState& state, const SubsonicPrincipal& caller,
                         const SubsonicParams& params) {
    services::accounts::AccountChanges changes;
    changes.library_ids = folder_list(params);
    if (const auto password = param_first(params, "password")) {
        changes.subsonic_password = std::string(checked_password(*password).view());
    }
    const std::string_view username = required_text(params, "username");
    if (const auto admin_role = param_optional_bool(params, "adminRole")) {
        changes.role =
            *admin_role ? storage::rows::AccountRole::Admin : storage::rows::AccountRole::User;
    }
    changes.disabled = param_optional_bool(params, "locked");
    const auth::InstanceKey* key = changes.subsonic_password ? &instance_key(state) : nullptr;
    const storage::rows::UserItem user = services::accounts::update_user(
        *state.db, key, provider_of(state), caller.account_id, username, changes);
    if (changes.subsonic_password) {
        auth::wipe(*changes.subsonic_password);
    }
    return elements::user_element(user, *state.config);
}

SubsonicNode delete_user(const AppState& state, const SubsonicPrincipal& caller,
                         const SubsonicParams& params) {
    const std::string_view username = required_text(params, "username");
    services::accounts::delete_account(*state.db, caller.account_id, username);
    return SubsonicNode("deleteUser");
}

SubsonicNode change_password(const AppState& state, const SubsonicPrincipal& caller,
                             const SubsonicParams& params) {
    const auth::WipedText password = checked_password(required_text(params, "password"));
    const std::string_view username = required_text(params, "username");
    services::accounts::set_subsonic_password(*state.db, instance_key(state), caller.account_id,
                                              username, password.view());
    return SubsonicNode("changePassword");
}

// Whether the request names the caller's own account: `username` absent (getUser reads the
// caller then) or the caller's name without regard to ASCII case.
bool names_caller(const SubsonicPrincipal& caller, const SubsonicParams& params) {
    const auto requested = param_first(params, "username");
    return !requested || util::equals_ascii_ci(*requested, caller.username);
}

// getUser and changePassword of a caller who is no administrator: its own account only, with
// the administrators' error for any other.
SubsonicNode self_service(const AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name) {
    if (name == "getUser") {
        if (!names_caller(caller, params)) {
            throw SubsonicError::not_authorized();
        }
        return elements::user_element(
            services::accounts::own_user(*state.db, provider_of(state), caller.account_id),
            *state.config);
    }
    // Another account's name is refused before any parameter is read, as for every method an
    // administrator alone may call; then the parameters in the administrators' order.
    if (!names_caller(caller, params)) {
        throw SubsonicError::not_authorized();
    }
    const auth::WipedText password = checked_password(required_text(params, "password"));
    required_text(params, "username");
    services::accounts::set_own_subsonic_password(*state.db, instance_key(state), caller.account_id,
                                                  password.view());
    return SubsonicNode("changePassword");
}

} // namespace

SubsonicNode manage_users(const AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name) {
    // The entry checks come before any parameter is read (but the name of one's own account).
    if (services::provider_only(state) &&
        (name == "createUser" || name == "changePassword" ||
         (name == "updateUser" && param_first(params, "password")))) {
        throw SubsonicError::not_authorized();
    }
    if (caller.role != storage::rows::AccountRole::Admin) {
        if (name == "getUser" || name == "changePassword") {
            return self_service(state, caller, params, name);
        }
        throw SubsonicError::not_authorized();
    }
    if (name == "getUser") {
        return get_user(state, caller, params);
    }
    if (name == "getUsers") {
        return get_users(state, caller);
    }
    if (name == "createUser") {
        return create_user(state, caller, params);
    }
    if (name == "updateUser") {
        return update_user(state, caller, params);
    }
    if (name == "deleteUser") {
        return delete_user(state, caller, params);
    }
    if (name == "changePassword") {
        return change_password(state, caller, params);
    }
    throw SubsonicError::not_implemented();
}

} // namespace tarnwick::subsonic::accounts
