#pragma once

#include "openapi/model.hpp"

// The operations of sign-in, refresh and sign-out, first-run setup and API tokens.
namespace tarnwick::openapi {

namespace login {
OpenApiOperation path_item();
}
namespace refresh {
OpenApiOperation path_item();
}
namespace logout {
OpenApiOperation path_item();
}
namespace web_login {
OpenApiOperation path_item();
}
namespace web_refresh {
OpenApiOperation path_item();
}
namespace web_logout {
OpenApiOperation path_item();
}
namespace setup_status {
OpenApiOperation path_item();
}
namespace setup {
OpenApiOperation path_item();
}
namespace list_api_tokens {
OpenApiOperation path_item();
}
namespace create_api_token {
OpenApiOperation path_item();
}
namespace revoke_api_token {
OpenApiOperation path_item();
}
namespace list_own_api_tokens {
OpenApiOperation path_item();
}
namespace create_own_api_token {
OpenApiOperation path_item();
}
namespace revoke_own_api_token {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
