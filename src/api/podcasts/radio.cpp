#include "api/podcasts/radio.hpp"

#include "api/auth/access.hpp"
#include "api/catalog/catalog_json.hpp"
#include "api/playlists/playlist_json.hpp"
#include "http/api_error.hpp"
#include "remote/radio/radio_stations.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::podcasts {

namespace {

remote::radio::StationInput input_of(const json::RadioStationRequest& body) {
    return remote::radio::StationInput{body.name, body.stream_url, body.homepage_url,
                                       body.image_url};
}

http::Response station_answer(const storage::rows::RadioStation& station, int status = 200) {
    return http::json_response([&](std::string& out) { playlists::to_json(out, station); }, status);
}

} // namespace

http::Response list_radio_stations(const state::AppState& state, http::Request& request) {
    const auto stations = remote::radio::list_stations(*state.db, auth::caller(request).account_id);
    return http::json_response([&](std::string& out) {
        json::write_record_list(
            out, stations, [](std::string& buffer, const storage::rows::RadioStation& station) {
                playlists::to_json(buffer, station);
            });
    });
}

http::Response get_radio_station(const state::AppState& state, http::Request& request) {
    const util::Uuid id = auth::path_id(request, "station_id");
    return station_answer(
        remote::radio::get_station(*state.db, auth::caller(request).account_id, id));
}

http::Response create_radio_station(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::RadioStationRequest>();
    const auto& caller = auth::caller(request);
    return station_answer(remote::radio::create_station(state, caller.account_id, input_of(body)),
                          201);
}

http::Response replace_radio_station(const state::AppState& state, http::Request& request) {
    const util::Uuid id = auth::path_id(request, "station_id");
    const auto& body = request.body_as<json::RadioStationRequest>();
    const auto& caller = auth::caller(request);
    return station_answer(
        remote::radio::update_station(state, caller.account_id, id, input_of(body)));
}

http::Response delete_radio_station(const state::AppState& state, http::Request& request) {
    const util::Uuid id = auth::path_id(request, "station_id");
    remote::radio::delete_station(*state.db, auth::caller(request).account_id, id);
    return http::empty_response(204);
}

} // namespace tarnwick::api::podcasts
