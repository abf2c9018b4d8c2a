#include "api/server/server_update.hpp"

#include "api/auth/access.hpp"
#include "http/api_error.hpp"
#include "json/server_requests.hpp"
#include "json/writer.hpp"

namespace tarnwick::api::server {

namespace update_check = services::server;

namespace {

using json::Object, json::begin_object, json::end_object, json::field_bool, json::field_null,
    json::field_object, json::field_opt_i64, json::field_opt_str, json::field_str;

update_check::Context context_of(const state::AppState& state) {
    if (!state.db || !state.services || !state.services->update_check_state ||
        !state.services->update_check_wake) {
        throw http::ApiErrorException(http::ApiError::Kind::ServiceUnavailable);
    }
    return {*state.db, state.services->update_check.mode, *state.services->update_check_state,
            *state.services->update_check_wake};
}

http::Response answer(const update_check::UpdateStatus& status) {
    return http::json_response([&](std::string& out) { to_json(out, status); });
}

void write_latest(Object& obj, const std::optional<update_check::Manifest>& latest) {
    if (!latest) {
        field_null(obj, "latest");
        return;
    }
    Object manifest = field_object(obj, "latest", 5);
    field_str(manifest, "version", latest->version);
    field_str(manifest, "tag", latest->tag);
    field_str(manifest, "published_at", latest->published_at);
    field_str(manifest, "page", latest->page);
    field_opt_str(manifest, "notes", latest->notes);
    end_object(manifest);
}

void write_failure(Object& obj, const std::optional<update_check::UpdateCheckFailure>& failure) {
    if (!failure) {
        field_null(obj, "failure");
        return;
    }
    field_str(obj, "failure", update_check::display_text(*failure));
}

} // namespace

void to_json(std::string& out, const update_check::UpdateStatus& status) {
    Object obj = begin_object(out, 9);
    field_str(obj, "policy", update_check::policy_text(status.policy));
    if (status.decision) {
        field_bool(obj, "decision", *status.decision);
    } else {
        field_null(obj, "decision");
    }
    field_bool(obj, "enabled", status.enabled);
    field_str(obj, "current", status.current);
    field_str(obj, "channel", update_check::channel_text(status.channel));
    write_latest(obj, status.latest);
    field_bool(obj, "update_available", status.update_available);
    field_opt_i64(obj, "checked_at", status.checked_at);
    write_failure(obj, status.failure);
    end_object(obj);
}

http::Response get_server_update(const state::AppState& state, http::Request& request) {
    const auto& caller = auth::caller(request);
    return answer(update_check::status(context_of(state), caller.account_id));
}

http::Response put_server_update(const state::AppState& state, http::Request& request) {
    const auto& body = request.body_as<json::UpdateCheckRequest>();
    const auto& caller = auth::caller(request);
    return answer(update_check::decide(context_of(state), caller.account_id, body.enabled));
}

} // namespace tarnwick::api::server
