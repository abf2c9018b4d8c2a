#pragma once

#include "openapi/model.hpp"

// The operations of sign-in through the identity provider, identity links and invitations, and
// the authorisation-code grant for native clients.
namespace tarnwick::openapi {

OpenApiOperation sign_in_methods_path_item();
OpenApiOperation oidc_start_path_item();
OpenApiOperation oidc_complete_path_item();
OpenApiOperation own_oidc_link_path_item();
OpenApiOperation unlink_own_oidc_path_item();
OpenApiOperation issue_oidc_invitation_path_item();
OpenApiOperation link_oidc_subject_path_item();
OpenApiOperation unlink_oidc_path_item();
OpenApiOperation oauth_authorize_path_item();
OpenApiOperation oauth_token_path_item();

} // namespace tarnwick::openapi
