#pragma once

#include "openapi/model.hpp"

// The operations of the podcast channels, the podcast episodes and the radio stations.
namespace tarnwick::openapi {

namespace podcast_overview {
OpenApiOperation path_item();
}
namespace create_podcast_channel {
OpenApiOperation path_item();
}
namespace refresh_podcasts {
OpenApiOperation path_item();
}
namespace get_podcast_channel {
OpenApiOperation path_item();
}
namespace delete_podcast_channel {
OpenApiOperation path_item();
}
namespace newest_podcast_episodes {
OpenApiOperation path_item();
}
namespace get_podcast_episode {
OpenApiOperation path_item();
}
namespace download_podcast_episode {
OpenApiOperation path_item();
}
namespace delete_podcast_episode {
OpenApiOperation path_item();
}
namespace list_radio_stations {
OpenApiOperation path_item();
}
namespace get_radio_station {
OpenApiOperation path_item();
}
namespace create_radio_station {
OpenApiOperation path_item();
}
namespace replace_radio_station {
OpenApiOperation path_item();
}
namespace delete_radio_station {
OpenApiOperation path_item();
}

} // namespace tarnwick::openapi
