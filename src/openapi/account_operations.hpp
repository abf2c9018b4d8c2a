#pragma once

#include <string_view>

#include "openapi/model.hpp"

// The operations of account administration, of a person's own password and sessions, and of the
// Subsonic credential.
namespace tarnwick::openapi {

OpenApiOperation list_users_path_item();
OpenApiOperation create_user_path_item();
OpenApiOperation update_user_path_item();
// The 202 of a deletion that outlasts its request, with its `Location`; `why` says which.
OpenApiResponse deletion_under_way(std::string_view component, std::string_view why);

OpenApiOperation delete_user_path_item();
OpenApiOperation get_deletion_path_item();
OpenApiOperation set_subsonic_credential_path_item();
OpenApiOperation revoke_subsonic_credential_path_item();
OpenApiOperation change_own_password_path_item();
OpenApiOperation end_other_sessions_path_item();
OpenApiOperation own_subsonic_credential_path_item();
OpenApiOperation rotate_own_subsonic_credential_path_item();
OpenApiOperation revoke_own_subsonic_credential_path_item();

} // namespace tarnwick::openapi
