#include "subsonic/front.hpp"

#include "core/ascii.hpp"
#include "http/ingress.hpp"
#include "services/accounts/client_address.hpp"
#include "services/shares/shares.hpp"
#include "subsonic/dispatch.hpp"
#include "subsonic/elements/song_texts.hpp"
#include "subsonic/envelope.hpp"
#include "subsonic/errors.hpp"
#include "subsonic/serving/media_methods.hpp"
#include "subsonic/shares/share_methods.hpp"
#include "subsonic/sign_in.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

namespace tarnwick::subsonic {

namespace {

constexpr std::string_view view_suffix = ".view";

// The request's `range` header when it is visible ASCII (and tabs); otherwise none.
std::optional<std::string_view> range_text(const http::Request& request) {
    auto range = request.headers.get("range");
    if (range && !http::valid_header_value(*range)) {
        return std::nullopt;
    }
    return range;
}

// The media type of a form body: the value up to its first ";", trimmed, compared ignoring
// ASCII case. A missing or unprintable header counts as empty.
bool is_form_content_type(const http::Headers& headers) {
    std::string_view value = headers.get("content-type").value_or("");
    if (!http::valid_header_value(value)) {
        value = {};
    }
    value = value.substr(0, value.find(';'));
    return core::ascii::iequals(http::trim_ows(value), "application/x-www-form-urlencoded");
}

const std::vector<std::string>& legacy_names(const state::AppState& state) {
    static const std::vector<std::string> none;
    return state.subsonic_legacy_clients ? *state.subsonic_legacy_clients : none;
}

http::Response failure(const SubsonicError& error, OutputFlags flags) {
    return write_response(SubsonicResponse::failed(error), flags.json, flags.legacy);
}

} // namespace

std::string_view method_name(std::string_view segment) noexcept {
    if (segment.size() >= view_suffix.size() && segment.ends_with(view_suffix)) {
        segment.remove_suffix(view_suffix.size());
    }
    return segment;
}

http::Response handle_request(const state::AppState& state, std::string_view method_segment,
                              const http::Request& request) {
    const auto range = range_text(request);
    const std::string address = services::accounts::client_address(
        state, request.context.peer_address, request.headers.get_all("x-forwarded-for"));
    SubsonicParams params;
    params.append(parse_params(request.query));
    OutputFlags flags = output_flags(params, legacy_names(state));

    if (request.method == "POST") {
        if (!is_form_content_type(request.headers)) {
            return failure(SubsonicError::invalid(Messages::post_not_form), flags);
        }
        if (request.body_unreadable || request.body.size() > form_body_limit ||
            !util::is_valid_utf8(request.body)) {
            return failure(SubsonicError::invalid(Messages::invalid_form_body), flags);
        }
        params.append(parse_params(request.body));
        flags = output_flags(params, legacy_names(state));
    }

    const std::string_view name = method_name(method_segment);
    if (is_client_probe(name, request.method, params)) {
        return write_response(SubsonicResponse::ok(), flags.json, false);
    }

    try {
        const SubsonicPrincipal caller = authenticate(state, params, address);
        if (name == "stream" || name == "download") {
            return serving::stream(state, caller, params, range, name == "download");
        }
        if (name == "getCoverArt") {
            return serving::cover_art(state, caller, params);
        }
        // The long song lists are written from their kept texts in the answer's own form.
        const elements::ScopedAnswerForm form(elements::AnswerForm{flags.json, flags.legacy});
        // Share addresses are built on where the request reached the server (without a public
        // address set, and never through the ingress listener, whose Host is the proxy's).
        SubsonicNode answer =
            shares::answers_shares(name) && !http::request_ingress_prefix(request)
                ? shares::share_method(state, caller, params, name,
                                       services::shares::request_origin(
                                           services::accounts::request_scheme(
                                               state, request.context.peer_address,
                                               request.headers.get("x-forwarded-proto")),
                                           request.headers.get("host")))
                : dispatch(state, caller, name, params);
        SubsonicNode envelope = SubsonicResponse::ok();
        if (name != "ping" && !is_mutating_method(name) && !answer.name().empty()) {
            envelope.append_child(std::move(answer));
        }
        return write_response(std::move(envelope), flags.json, flags.legacy);
    } catch (const SubsonicError& e) {
        return failure(e, flags);
    } catch (const util::ServiceError& e) {
        return failure(service_error_to_subsonic(e), flags);
    } catch (const std::exception& e) {
        return failure(internal_error(std::string_view(e.what())), flags);
    }
}

std::optional<http::Response> answer_at_once(const state::AppState& state,
                                             std::string_view method_segment,
                                             const http::Request& request) {
    // `ping` with an API key (or a user name, salt and token) verified since the last commit, or
    // a token of a fresh salt that matches the account's held password: the answer is the bare
    // envelope and needs nothing that blocks. `getCoverArt` by such a
    // credential for a cover that account was shown since then: the stored file, opened here as
    // its bytes are sent here. Everything else (and anything unusual, a refusal or a missing
    // file included) goes to a worker.
    const auto name = method_name(method_segment);
    if (request.method != "GET" || (name != "ping" && name != "getCoverArt")) {
        return std::nullopt;
    }
    try {
        SubsonicParams params;
        params.append(parse_params(request.query));
        const auto key = param_first(params, "apiKey");
        if (key && api_key_conflicts(params)) {
            return std::nullopt; // refused by the worker
        }
        const auto caller =
            key ? remembered_api_key_caller(state, *key)
                : remembered_token_caller(state, params,
                                          services::accounts::client_address(
                                              state, request.context.peer_address,
                                              request.headers.get_all("x-forwarded-for")));
        if (!caller) {
            return std::nullopt;
        }
        if (name == "getCoverArt") {
            return serving::remembered_cover_art(state, *caller, params);
        }
        const OutputFlags flags = output_flags(params, legacy_names(state));
        return write_response(SubsonicResponse::ok(), flags.json, flags.legacy);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void add_routes(http::Router& router, state::AppState state) {
    for (const char* method : {"GET", "POST"}) {
        http::RouteOptions options;
        options.access = http::AccessLevel::None;
        options.name = "subsonic::handle_request";
        options.body_limit = form_body_limit;
        options.over_limit = http::RouteOptions::OverLimit::Handler;
        options.reads_body = std::string_view(method) == "POST";
        options.compress = false;
        options.quick = [state](http::Request& request) {
            return answer_at_once(state, request.param("method").value_or(""), request);
        };
        router.add(
            method, "/rest/{method}",
            [state](http::Request& request) {
                return handle_request(state, request.param("method").value_or(""), request);
            },
            std::move(options));
    }
}

} // namespace tarnwick::subsonic
