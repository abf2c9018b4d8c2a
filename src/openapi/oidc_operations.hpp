#pragma once

#include "openapi/model.hpp"

// The operations of sign-in through the identity provider, identity links and invitations, and
// the authorisation-code grant for native clients.
namespace tarnwick::openapi {

namespace sign_in_methods {
OpenApiOperation path_item();
}
namespace oidc_start {
OpenApiOperation path_item();
}
namespace oidc_complete {
OpenApiOperation path_item();
}
namespace own_oidc_link {
OpenApiOperation path_item();
}
namespace unlink_own_oidc {
OpenApiOperation path_item();
}
namespace issue_oidc_invitation {
OpenApiOperation path_item();
}
namespace link_oidc_subject {
OpenApiOperation path_item();
}
namespace unlink_oidc {
OpenApiOperation path_item();
}
namespace oauth_authorize {
OpenApiOperation path_item();
}
namespace oauth_token {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
