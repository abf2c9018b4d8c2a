#include "api/podcasts/podcasts.hpp"

#include <span>

#include "api/auth/access.hpp"
#include "api/podcasts/podcast_json.hpp"
#include "http/api_error.hpp"
#include "remote/podcasts/podcast_channels.hpp"
#include "remote/podcasts/podcast_episodes.hpp"
#include "util/service_error.hpp"
#include "json/requests.hpp"

namespace tarnwick::api::podcasts {

namespace {

// The writes are the managers' alone; every other account is told there is nothing here.
void require_manager(const state::AppState& state, const tarnwick::auth::Principal& caller) {
    if (!remote::podcasts::may_manage(state, caller.account_id)) {
        throw util::ServiceError::not_found();
    }
}

} // namespace

http::Response podcast_overview(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    PodcastOverview overview;
    overview.enabled = state.services->podcasts->settings.enabled;
    overview.can_manage = remote::podcasts::may_manage(state, caller.account_id);
    overview.channels = remote::podcasts::list_channels(*state.db, caller.account_id, std::nullopt,
                                                        false, overview.can_manage);
    return http::json_response([&](std::string& out) { to_json(out, overview); });
}

http::Response get_podcast_channel(const state::AppState& state, http::Request& request) {
    const util::Uuid channel_id = auth::path_id(request, "channel_id");
    const auto& caller = auth::caller(request);
    const bool with_sources = remote::podcasts::may_manage(state, caller.account_id);
    auto listed = remote::podcasts::list_channels(*state.db, caller.account_id, channel_id, true,
                                                  with_sources);
    return http::json_response([&](std::string& out) { to_json(out, listed.front()); });
}

http::Response create_podcast_channel(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::CreatePodcastChannelRequest>();
    const auto& caller = auth::caller(request);
    require_manager(state, caller);
    const auto& settings = state.services->podcasts->settings;
    const auto address =
        remote::http::parse_feed_url(body.url, settings.allow_http, settings.allow_loopback);
    if (!address) {
        throw http::ApiErrorException(http::ApiError::Kind::Validation);
    }
    auto outcome = remote::podcasts::subscribe(state, *address, caller.account_id);
    if (auto* refused = std::get_if<remote::podcasts::FeedRefusal>(&outcome)) {
        return http::feed_error_response(refused->code);
    }
    return http::json_response(
        [&](std::string& out) {
            to_json(out, std::get<storage::rows::PodcastChannelItem>(outcome));
        },
        201);
}

http::Response refresh_podcasts(const state::AppState& state, http::Request& request) {
    require_manager(state, auth::caller(request));
    remote::podcasts::refresh_all(state);
    return http::empty_response(202);
}

http::Response delete_podcast_channel(const state::AppState& state, http::Request& request) {
    const util::Uuid channel_id = auth::path_id(request, "channel_id");
    require_manager(state, auth::caller(request));
    remote::podcasts::remove_channel(state, channel_id);
    return http::empty_response(204);
}

http::Response newest_podcast_episodes(const state::AppState& state, http::Request& request) {
    const auto query = json::NewestEpisodesQuery::from_query(request.query);
    const auto& caller = auth::caller(request);
    const auto episodes = remote::podcasts::newest_episodes(
        *state.db, caller.account_id, query.count.value_or(remote::podcasts::default_newest));
    return http::json_response([&](std::string& out) { write_list(out, std::span(episodes)); });
}

http::Response get_podcast_episode(const state::AppState& state, http::Request& request) {
    const util::Uuid episode_id = auth::path_id(request, "episode_id");
    const auto& caller = auth::caller(request);
    const auto episode = remote::podcasts::get_episode(*state.db, caller.account_id, episode_id);
    return http::json_response([&](std::string& out) { to_json(out, episode); });
}

http::Response download_podcast_episode(const state::AppState& state, http::Request& request) {
    const util::Uuid episode_id = auth::path_id(request, "episode_id");
    require_manager(state, auth::caller(request));
    remote::podcasts::request_download(state, episode_id);
    return http::empty_response(202);
}

http::Response delete_podcast_episode(const state::AppState& state, http::Request& request) {
    const util::Uuid episode_id = auth::path_id(request, "episode_id");
    require_manager(state, auth::caller(request));
    remote::podcasts::delete_episode(state, episode_id);
    return http::empty_response(204);
}

} // namespace tarnwick::api::podcasts
