#pragma once

#include <string_view>

#include "openapi/model.hpp"

// The operations of account administration, of a person's own password and sessions, and of the
// Subsonic credential.
namespace tarnwick::openapi {

namespace list_users {
OpenApiOperation path_item();
}
namespace create_user {
OpenApiOperation path_item();
}
namespace update_user {
OpenApiOperation path_item();
}
// The 202 of a deletion that outlasts its request, with its `Location`; `why` says which.
OpenApiResponse deletion_under_way(std::string_view component, std::string_view why);

namespace delete_user {
OpenApiOperation path_item();
}
namespace get_deletion {
OpenApiOperation path_item();
}
namespace set_subsonic_credential {
OpenApiOperation path_item();
}
namespace revoke_subsonic_credential {
OpenApiOperation path_item();
}
namespace change_own_password {
OpenApiOperation path_item();
}
namespace end_other_sessions {
OpenApiOperation path_item();
}
namespace own_subsonic_credential {
OpenApiOperation path_item();
}
namespace rotate_own_subsonic_credential {
OpenApiOperation path_item();
}
namespace revoke_own_subsonic_credential {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
