#pragma once

#include "openapi/model.hpp"

// The operations of an account's stars, ratings and bookmarks.
namespace tarnwick::openapi {

namespace list_favorites {
OpenApiOperation path_item();
}
namespace add_favorite {
OpenApiOperation path_item();
}
namespace remove_favorite {
OpenApiOperation path_item();
}
namespace list_ratings {
OpenApiOperation path_item();
}
namespace set_rating {
OpenApiOperation path_item();
}
namespace list_bookmarks {
OpenApiOperation path_item();
}
namespace set_bookmark {
OpenApiOperation path_item();
}
namespace delete_bookmark {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
