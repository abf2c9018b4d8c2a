#pragma once

#include "openapi/model.hpp"

// The operations of an account's transcoding profile: read, write one row, remove one row.
namespace tarnwick::openapi {

OpenApiOperation get_transcoding_profiles_path_item();
OpenApiOperation put_transcoding_profile_path_item();
OpenApiOperation delete_transcoding_profile_path_item();

} // namespace tarnwick::openapi
