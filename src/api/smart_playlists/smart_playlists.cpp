#include "api/smart_playlists/smart_playlists.hpp"

#include "api/auth/access.hpp"
#include "api/playlists/playlist_json.hpp"
#include "http/api_error.hpp"
#include "services/playlists/smart_playlists.hpp"
#include "util/service_error.hpp"
#include "json/smart_requests.hpp"

namespace tarnwick::api::smart_playlists {

namespace {

// Thrown to answer a refused rule set from inside a handler's steps.
struct Refused {
    services::playlists::RuleRefusal refusal;
};

services::playlists::SmartRules checked_rules(std::string_view json_text) {
    auto parsed = services::playlists::SmartRules::parse(json_text);
    if (auto* refusal = std::get_if<services::playlists::RuleRefusal>(&parsed)) {
        throw Refused{std::move(*refusal)};
    }
    return std::move(std::get<services::playlists::SmartRules>(parsed));
}

util::Uuid playlist_id(const http::Request& request) {
    // The path decoder has already refused anything that is no UUID.
    const auto id = util::Uuid::parse_any(request.param("playlist_id").value_or(""));
    if (!id) {
        throw http::ApiErrorException(http::ApiError::Kind::NotFound);
    }
    return *id;
}

template <class Value>
http::Response json_answer(const Value& value, int status = 200) {
    return http::json_response([&](std::string& out) { playlists::to_json(out, value); }, status);
}

// Runs a handler's steps that may refuse the rules or stop an evaluation, answering those in
// their own forms.
template <class Steps>
http::Response answer(Steps&& steps) {
    try {
        return steps();
    } catch (const Refused& refused) {
        return playlists::RuleErrorResponse::to_json(refused.refusal);
    } catch (const util::ServiceError& error) {
        return playlists::RuleErrorResponse::to_json(error);
    }
}

} // namespace

http::Response list_smart_playlists(const state::AppState& state, http::Request& request) {
    const auto query = json::SmartPlaylistsQuery::from_query(request.query);
    const auto& caller = auth::caller(request);
    const auto items =
        services::playlists::read_smart_playlists(state, caller.account_id, query.include_public);
    return http::json_response(
        [&](std::string& out) { playlists::write_list(out, std::span(items)); });
}

http::Response get_smart_playlist(const state::AppState& state, http::Request& request) {
    const util::Uuid id = playlist_id(request);
    const auto& caller = auth::caller(request);
    return answer([&] {
        return json_answer(services::playlists::read_smart_playlist(state, caller.account_id, id,
                                                                    request.context.deadline));
    });
}

http::Response create_smart_playlist(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::SmartPlaylistRequest>();
    const auto& caller = auth::caller(request);
    return answer([&] {
        const services::playlists::SmartRules rules = checked_rules(body.rules);
        const services::playlists::NewSmartPlaylist fields{body.name, body.comment, body.is_public};
        return json_answer(create_smart_playlist(state, caller.account_id, rules, fields,
                                                 request.context.deadline),
                           201);
    });
}

http::Response update_smart_playlist(const state::AppState& state, http::Request& request) {
    const util::Uuid id = playlist_id(request);
    const auto& body = request.body_as<json::SmartPlaylistPatch>();
    const auto& caller = auth::caller(request);
    return answer([&] {
        services::playlists::SmartPlaylistChanges changes;
        if (body.rules) {
            changes.rules = checked_rules(*body.rules);
        }
        changes.name = body.name;
        changes.comment = body.comment;
        changes.is_public = body.is_public;
        return json_answer(
            update_smart_playlist(state, caller.account_id, id, changes, request.context.deadline));
    });
}

http::Response preview_smart_playlist(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::SmartPreviewRequest>();
    const auto& caller = auth::caller(request);
    return answer([&] {
        const services::playlists::SmartRules rules = checked_rules(body.rules);
        return json_answer(services::playlists::preview_rules(state, caller.account_id, rules,
                                                              request.context.deadline));
    });
}

http::Response delete_smart_playlist(const state::AppState& state, http::Request& request) {
    const util::Uuid id = playlist_id(request);
    const auto& caller = auth::caller(request);
    services::playlists::remove_smart_playlist(state, caller.account_id, id,
                                               request.context.deadline);
    return http::empty_response(204);
}

} // namespace tarnwick::api::smart_playlists
