#pragma once

#include "openapi/model.hpp"

// The operations of sign-in, refresh and sign-out, first-run setup and API tokens.
namespace tarnwick::openapi {

OpenApiOperation login_path_item();
OpenApiOperation refresh_path_item();
OpenApiOperation logout_path_item();
OpenApiOperation web_login_path_item();
OpenApiOperation web_refresh_path_item();
OpenApiOperation web_logout_path_item();
OpenApiOperation setup_status_path_item();
OpenApiOperation setup_path_item();
OpenApiOperation list_api_tokens_path_item();
OpenApiOperation create_api_token_path_item();
OpenApiOperation revoke_api_token_path_item();
OpenApiOperation list_own_api_tokens_path_item();
OpenApiOperation create_own_api_token_path_item();
OpenApiOperation revoke_own_api_token_path_item();

} // namespace tarnwick::openapi
