#include "api/transcoding/transcoding_profiles.hpp"

#include "api/auth/access.hpp"
#include "api/libraries/library_json.hpp"
#include "services/user_data/transcoding_profiles.hpp"
#include "util/clock.hpp"
#include "json/transcoding_requests.hpp"

namespace tarnwick::api::transcoding {

http::Response get_transcoding_profiles(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    libraries::TranscodingProfiles body;
    body.profiles = services::user_data::list_profiles(*state.db, caller.account_id);
    if (state.services && state.services->seen_clients) {
        body.seen_clients = seen_clients(*state.services->seen_clients, caller.account_id);
    }
    return http::json_response([&](std::string& out) { libraries::to_json(out, body); });
}

http::Response put_transcoding_profile(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto& body = request.body_as<json::TranscodingProfileRequest>();
    const auto row = services::user_data::checked_write(body.client, body.format, body.bitrate);
    const auto stored = services::user_data::write_profile(
        *state.db, caller.account_id, row.client, row.format, row.bitrate, util::now_millis());
    return http::json_response([&](std::string& out) { libraries::to_json(out, stored); });
}

http::Response delete_transcoding_profile(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto query = json::TranscodingProfileQuery::from_query(request.query);
    services::user_data::delete_profile(*state.db, caller.account_id,
                                        services::user_data::checked_client(query.client));
    return http::empty_response(204);
}

} // namespace tarnwick::api::transcoding
