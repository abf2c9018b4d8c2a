#pragma once

#include "openapi/model.hpp"

// The operations of the podcast channels, the podcast episodes and the radio stations.
namespace tarnwick::openapi {

OpenApiOperation podcast_overview_path_item();
OpenApiOperation create_podcast_channel_path_item();
OpenApiOperation refresh_podcasts_path_item();
OpenApiOperation get_podcast_channel_path_item();
OpenApiOperation delete_podcast_channel_path_item();
OpenApiOperation newest_podcast_episodes_path_item();
OpenApiOperation get_podcast_episode_path_item();
OpenApiOperation download_podcast_episode_path_item();
OpenApiOperation delete_podcast_episode_path_item();
OpenApiOperation list_radio_stations_path_item();
OpenApiOperation get_radio_station_path_item();
OpenApiOperation create_radio_station_path_item();
OpenApiOperation replace_radio_station_path_item();
OpenApiOperation delete_radio_station_path_item();

} // namespace tarnwick::openapi
