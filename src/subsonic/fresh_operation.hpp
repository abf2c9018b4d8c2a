#pragma once

#include "services/user_data/journalled_write.hpp"
#include "subsonic/credential_inputs.hpp"

namespace tarnwick::subsonic {

// Subsonic requests carry no operation id: every written item gets a fresh one, so a repeated
// request is applied again.
inline services::user_data::Operation fresh_operation(const SubsonicPrincipal& caller) {
    return services::user_data::Operation{caller.account_id, util::Uuid::v4(), std::nullopt};
}

} // namespace tarnwick::subsonic
