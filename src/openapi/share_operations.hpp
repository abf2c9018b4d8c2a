#pragma once

#include "openapi/model.hpp"

// The share operations of the JSON API: an account's own links to lists of its tracks. The
// public share routes are not described.
namespace tarnwick::openapi {

OpenApiOperation list_shares_path_item();
OpenApiOperation create_share_path_item();
OpenApiOperation update_share_path_item();
OpenApiOperation delete_share_path_item();

} // namespace tarnwick::openapi
