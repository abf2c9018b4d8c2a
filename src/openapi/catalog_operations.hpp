#pragma once

#include "openapi/model.hpp"

// The operations of the catalogue browse endpoints: albums, genres, artists and their images,
// songs and search.
namespace tarnwick::openapi {

namespace list_albums {
OpenApiOperation path_item();
}
namespace get_album {
OpenApiOperation path_item();
}
namespace list_genres {
OpenApiOperation path_item();
}
namespace list_artists {
OpenApiOperation path_item();
}
namespace get_artist {
OpenApiOperation path_item();
}
namespace list_artist_albums {
OpenApiOperation path_item();
}
namespace list_artist_top_songs {
OpenApiOperation path_item();
}
namespace list_songs {
OpenApiOperation path_item();
}
namespace list_random_songs {
OpenApiOperation path_item();
}
namespace list_songs_by_genre {
OpenApiOperation path_item();
}
namespace search_catalog {
OpenApiOperation path_item();
}
namespace put_artist_image {
OpenApiOperation path_item();
}
namespace delete_artist_image {
OpenApiOperation path_item();
}
namespace list_artist_image_candidates {
OpenApiOperation path_item();
}
namespace put_artist_deezer_portrait {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
