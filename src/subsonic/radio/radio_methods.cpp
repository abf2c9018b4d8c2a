#include "subsonic/radio/radio_methods.hpp"

#include "remote/radio/radio_stations.hpp"
#include "subsonic/elements/catalog_elements.hpp"
#include "subsonic/errors.hpp"

namespace tarnwick::subsonic::radio {

namespace {

std::string required_text(const SubsonicParams& params, std::string_view name) {
    const auto value = param_first(params, name);
    if (!value) {
        throw SubsonicError::missing();
    }
    return std::string(*value);
}

std::optional<std::string> optional_text(const SubsonicParams& params, std::string_view name) {
    const auto value = param_first(params, name);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

// name, streamUrl, then homepageUrl; never an image.
remote::radio::StationInput station_input(const SubsonicParams& params) {
    remote::radio::StationInput input;
    input.name = required_text(params, "name");
    input.stream_url = required_text(params, "streamUrl");
    input.homepage_url = optional_text(params, "homepageUrl");
    return input;
}

SubsonicNode get_stations(const state::AppState& state, const SubsonicPrincipal& caller) {
    std::vector<storage::rows::RadioStation> stations;
    try {
        stations = remote::radio::list_stations(*state.db, caller.account_id);
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
    SubsonicNode node("internetRadioStations");
    for (const auto& station : stations) {
        node.append_child(elements::radio_station_element(station));
    }
    return node;
}

} // namespace

SubsonicNode radio_method(const state::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params, std::string_view name) {
    if (name == "createInternetRadioStation") {
        const auto input = station_input(params);
        service_result(
            [&] { return remote::radio::create_station(state, caller.account_id, input); });
        return SubsonicNode("createInternetRadioStation");
    }
    if (name == "updateInternetRadioStation") {
        const util::Uuid id = param_required_uuid(params, "id");
        const auto input = station_input(params);
        service_result(
            [&] { return remote::radio::update_station(state, caller.account_id, id, input); });
        return SubsonicNode("updateInternetRadioStation");
    }
    if (name == "deleteInternetRadioStation") {
        const util::Uuid id = param_required_uuid(params, "id");
        service_result([&] { remote::radio::delete_station(*state.db, caller.account_id, id); });
        return SubsonicNode("deleteInternetRadioStation");
    }
    return get_stations(state, caller);
}

} // namespace tarnwick::subsonic::radio
