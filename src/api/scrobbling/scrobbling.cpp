#include "api/scrobbling/scrobbling.hpp"

#include "api/accounts/account_json.hpp"
#include "api/auth/access.hpp"
#include "api/auth/web_session.hpp"
#include "api/scrobbling/scrobbling_json.hpp"
#include "remote/scrobbling/lastfm.hpp"
#include "remote/scrobbling/scrobble_destinations.hpp"
#include "services/scrobbling/lastfm_journey.hpp"
#include "services/scrobbling/scrobble_links.hpp"
#include "services/scrobbling/scrobble_state.hpp"
#include "services/scrobbling/scrobble_uncertain.hpp"
#include "util/clock.hpp"
#include "util/form_encoding.hpp"
#include "util/service_error.hpp"
#include "json/scrobble_requests.hpp"

namespace tarnwick::api::scrobbling {

namespace {

const services::DomainServices& domain(const state::AppState& state) {
    if (!state.services) {
        throw util::ServiceError::unavailable();
    }
    return *state.services;
}

// The provider word of a path, compared exactly; any other word is a validation error.
storage::rows::ScrobbleProvider path_provider(const http::Request& request) {
    const auto provider =
        storage::rows::scrobble_provider_from_text(request.param("provider").value_or(""));
    if (!provider) {
        throw util::ServiceError::invalid();
    }
    return *provider;
}

} // namespace

http::Response list_scrobble_links(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto links =
        services::scrobbling::list_links(*state.db, caller.account_id, util::now_millis(),
                                         domain(state).scrobble.stale_after.as_chrono());
    return http::json_response([&](std::string& out) { to_json(out, links); });
}

http::Response list_scrobble_destinations(const state::AppState& state, http::Request&) {
    const auto names = services::scrobbling::destination_names(domain(state));
    return http::json_response([&](std::string& out) { to_json(out, names); });
}

http::Response list_uncertain_scrobbles(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto entries = services::scrobbling::uncertain_scrobbles(*state.db, caller.account_id);
    return http::json_response([&](std::string& out) { to_json(out, entries); });
}

http::Response retry_uncertain_scrobble(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const RetriedScrobbleResponse retried{services::scrobbling::retry_uncertain_scrobble(
        *state.db, domain(state), caller.account_id, auth::path_id(request, "entry_id"),
        util::now_millis(), request.context.deadline)};
    return http::json_response([&](std::string& out) { to_json(out, retried); });
}

http::Response discard_uncertain_scrobble(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    services::scrobbling::discard_uncertain_scrobble(*state.db, caller.account_id,
                                                     auth::path_id(request, "entry_id"),
                                                     util::now_millis(), request.context.deadline);
    return http::empty_response(204);
}

http::Response authorize_lastfm(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto opened = services::scrobbling::open_journey(
        *state.db, domain(state), caller.account_id, request.param("destination").value_or(""),
        util::now_millis(), request.context.deadline);
    const auto& linking = *domain(state).lastfm_linking;
    // Last.fm's page with the application key and the return address, which carries the state
    // in its path: Last.fm appends its own query to it.
    const accounts::LastFmAuthorizationResponse body{
        std::string(remote::scrobbling::authorize_page) + "?" +
            util::form_urlencode(
                {{"api_key", linking.api_key}, {"cb", linking.callback_url + opened.state}}),
        services::scrobbling::lifetime_secs};
    auto response = http::json_response([&](std::string& out) { accounts::to_json(out, body); });
    auth::append_set_cookie(
        response, services::scrobbling::opening_cookie(opened.cookie_value,
                                                       auth::url_is_https(state.public_url)));
    return response;
}

http::Response link_scrobble(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const auto& body = request.body_as<json::LinkScrobbleRequest>();
    const storage::rows::ScrobbleProvider provider = path_provider(request);
    services::scrobbling::create_link(state, caller.account_id, provider,
                                      request.param("destination").value_or(""), body.secret);
    return http::empty_response(204);
}

http::Response unlink_scrobble(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    const storage::rows::ScrobbleProvider provider = path_provider(request);
    // Any name is accepted: a destination the operator has since removed can still be ended.
    services::scrobbling::unlink(state, caller.account_id, provider,
                                 request.param("destination").value_or(""));
    return http::empty_response(204);
}

http::Response lastfm_callback(const state::AppState& state, http::Request& request) {
    // The token and the cookie are checked before anything is read: a return without them
    // leaves the journey in place.
    const auto token = services::scrobbling::query_token(request.query);
    if (!token) {
        throw util::ServiceError::not_found();
    }
    const auto cookie = auth::cookie_value(request.headers, services::scrobbling::cookie_name);
    if (!cookie) {
        throw util::ServiceError::not_found();
    }
    const auto& services = domain(state);
    const auto journey = services::scrobbling::consume_journey(
        *state.db, services, request.param("state").value_or(""), *cookie, util::now_millis(),
        request.context.deadline);
    const auto authorizer = remote::scrobbling::authorizer_for(*state.remote, journey.destination);
    // Outside every lock: the link below takes the write lock for its own transaction. The
    // account is the journey's, never a bearer credential's.
    const tarnwick::auth::WipedText session_key = authorizer->exchange_token(*token);
    services::scrobbling::create_link(state, journey.user_id,
                                      storage::rows::ScrobbleProvider::LastFm, journey.destination,
                                      session_key.view());
    http::Response response(303);
    response.headers.set("location", services::scrobbling::settings_location(journey.destination));
    response.headers.set("cache-control", "no-store");
    response.headers.set("referrer-policy", "no-referrer");
    auth::append_set_cookie(
        response, services::scrobbling::clearing_cookie(auth::url_is_https(state.public_url)));
    return response;
}

} // namespace tarnwick::api::scrobbling
