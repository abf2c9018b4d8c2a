#include "subsonic/podcasts/podcast_methods.hpp"

#include <string>
#include <vector>

#include "remote/podcasts/podcast_channels.hpp"
#include "remote/podcasts/podcast_episodes.hpp"
#include "subsonic/elements/catalog_elements.hpp"
#include "subsonic/elements/record_elements.hpp"
#include "subsonic/errors.hpp"

namespace tarnwick::subsonic::podcasts {

namespace {

SubsonicNode get_podcasts(const state::AppState& state, const SubsonicPrincipal& caller,
                          const SubsonicParams& params) {
    const bool with_episodes = param_optional_bool(params, "includeEpisodes").value_or(true);
    std::optional<util::Uuid> channel_id;
    if (param_first(params, "id")) {
        channel_id = param_required_uuid(params, "id");
    }
    const bool with_sources = remote::podcasts::may_manage(state, caller.account_id);
    std::vector<storage::rows::PodcastChannelItem> channels;
    try {
        channels = remote::podcasts::list_channels(*state.db, caller.account_id, channel_id,
                                                   with_episodes, with_sources);
    } catch (const util::ServiceError& e) {
        if (e.kind() != util::ServiceError::Kind::NotFound) {
            throw internal_error(e);
        }
    }
    SubsonicNode node("podcasts");
    for (const auto& channel : channels) {
        node.append_child(elements::channel_element(channel));
    }
    return node;
}

SubsonicNode get_newest(const state::AppState& state, const SubsonicPrincipal& caller,
                        const SubsonicParams& params) {
    const std::int64_t count = param_int_or(params, "count", remote::podcasts::default_newest);
    std::vector<storage::rows::PodcastEpisodeItem> list;
    try {
        list = remote::podcasts::newest_episodes(*state.db, caller.account_id, count);
    } catch (const util::ServiceError& e) {
        throw internal_error(e);
    }
    SubsonicNode node("newestPodcasts");
    for (const auto& episode : list) {
        node.append_child(elements::episode_element(episode));
    }
    return node;
}

SubsonicNode get_episode(const state::AppState& state, const SubsonicPrincipal& caller,
                         const SubsonicParams& params) {
    const util::Uuid id = param_required_uuid(params, "id");
    const auto episode = service_result(
        [&] { return remote::podcasts::get_episode(*state.db, caller.account_id, id); });
    SubsonicNode node = elements::episode_element(episode);
    node.rename("podcastEpisode");
    return node;
}

// The message of a refusal with its reason word. Subsonic messages live as long as the
// program, so every one is made once: a text per word of the fixed list and per HTTP status.
std::string_view refusal_message(std::string_view code) {
    static const std::vector<std::string> messages = [] {
        std::vector<std::string> all;
        const std::string prefix = std::string(feed_unreadable) + ": ";
        for (const char* word : {"destination_refused", "address_refused", "too_many_redirects",
                                 "too_large", "unreached", "invalid_feed"}) {
            all.push_back(prefix + word);
        }
        for (int status = 100; status < 600; ++status) {
            all.push_back(prefix + "http_" + std::to_string(status));
        }
        return all;
    }();
    const std::size_t skip = feed_unreadable.size() + 2;
    for (const std::string& message : messages) {
        if (std::string_view(message).substr(skip) == code) {
            return message;
        }
    }
    return feed_unreadable;
}

void create_channel(const state::AppState& state, const SubsonicPrincipal& caller,
                    const SubsonicParams& params) {
    const auto text = param_first(params, "url");
    if (!text) {
        throw SubsonicError::missing();
    }
    const auto& settings = state.services->podcasts->settings;
    const auto address =
        remote::http::parse_feed_url(*text, settings.allow_http, settings.allow_loopback);
    if (!address) {
        throw SubsonicError::invalid(Messages::invalid_parameters);
    }
    const auto outcome = service_result(
        [&] { return remote::podcasts::subscribe(state, *address, caller.account_id); });
    // The reason word the JSON API answers ("address_refused", "http_404", ...) goes into the
    // message: a player shows it, and the administrator learns why without a second client.
    if (const auto* refused = std::get_if<remote::podcasts::FeedRefusal>(&outcome)) {
        throw SubsonicError(0, refusal_message(refused->code));
    }
}

} // namespace

SubsonicNode podcast_method(const state::AppState& state, const SubsonicPrincipal& caller,
                            const SubsonicParams& params, std::string_view name) {
    if (name == "getPodcasts") {
        return get_podcasts(state, caller, params);
    }
    if (name == "getNewestPodcasts") {
        return get_newest(state, caller, params);
    }
    if (name == "getPodcastEpisode") {
        return get_episode(state, caller, params);
    }
    // The rest is podcast management, refused before any parameter is read.
    if (!remote::podcasts::may_manage(state, caller.account_id)) {
        throw SubsonicError::not_authorized();
    }
    if (name == "refreshPodcasts") {
        service_result([&] { remote::podcasts::refresh_all(state); });
    } else if (name == "createPodcastChannel") {
        create_channel(state, caller, params);
    } else {
        const util::Uuid id = param_required_uuid(params, "id");
        service_result([&] {
            if (name == "deletePodcastChannel") {
                remote::podcasts::remove_channel(state, id);
            } else if (name == "deletePodcastEpisode") {
                remote::podcasts::delete_episode(state, id);
            } else {
                remote::podcasts::request_download(state, id);
            }
        });
    }
    return SubsonicNode(std::string(name));
}

} // namespace tarnwick::subsonic::podcasts
