#include "api/auth/web_session.hpp"

#include "api/accounts/account_json.hpp"
#include "auth/security.hpp"
#include "config/config_urls.hpp"
#include "http/api_error.hpp"

namespace tarnwick::api::auth {

namespace {

[[noreturn]] void refuse_session(http::ApiError::Kind kind) {
    throw http::ApiErrorException(kind);
}

// Tab and the visible ASCII range.
bool readable(std::string_view value) {
    return http::valid_header_value(value);
}

std::string_view trim_spaces(std::string_view text) {
    return http::trim_ows(text);
}

std::string cookie_text(std::string_view name, std::string_view value, std::string_view path,
                        bool http_only, std::int64_t max_age, bool secure) {
    std::string out;
    out.append(name).append("=").append(value).append("; Path=").append(path);
    if (http_only) {
        out.append("; HttpOnly");
    }
    out.append("; SameSite=Strict; Max-Age=").append(std::to_string(max_age));
    if (secure) {
        out.append("; Secure");
    }
    return out;
}

// host[:port] as the URL parser writes it (host lower-cased, default port left out).
std::string host_and_port(const config::Url& parsed) {
    std::string out = parsed.host;
    if (parsed.port) {
        out.append(":").append(std::to_string(*parsed.port));
    }
    return out;
}

} // namespace

std::optional<std::string> cookie_value(const http::Headers& headers, std::string_view name) {
    for (const std::string_view line : headers.get_all("cookie")) {
        if (!readable(line)) {
            continue;
        }
        std::size_t start = 0;
        while (start <= line.size()) {
            const auto end = std::min(line.find(';', start), line.size());
            const std::string_view piece = trim_spaces(line.substr(start, end - start));
            start = end + 1;
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                continue;
            }
            if (piece.substr(0, eq) == name && eq + 1 < piece.size()) {
                return std::string(piece.substr(eq + 1));
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> first_header_item(const http::Headers& headers, std::string_view name) {
    const auto value = headers.get(name);
    if (!value || !readable(*value)) {
        return std::nullopt;
    }
    const std::string_view item = trim_spaces(value->substr(0, value->find(',')));
    if (item.empty()) {
        return std::nullopt;
    }
    return std::string(item);
}

bool url_is_https(const std::optional<std::string>& text) {
    if (!text) {
        return false;
    }
    try {
        return config::parse_url(*text).scheme == "https";
    } catch (const config::UrlError&) {
        return false;
    }
}

CookieContext cookie_context(const state::AppState& state,
                             std::optional<std::string_view> ingress_prefix,
                             const http::Headers& headers) {
    CookieContext context;
    if (ingress_prefix) {
        context.path_prefix = std::string(*ingress_prefix);
        const auto proto = first_header_item(headers, "x-forwarded-proto");
        context.secure = proto && http::iequals_ascii(*proto, "https");
    } else {
        context.secure = url_is_https(state.public_url);
    }
    return context;
}

http::Response web_auth_response(const state::AppState& state, const CookieContext& context,
                                 const tarnwick::auth::IssuedSession& issued,
                                 const std::optional<std::string>& return_to) {
    const std::string csrf = tarnwick::auth::random_token("twcsrf_");
    const std::int64_t max_age = state.refresh_token_ttl.count() / 1000;
    accounts::WebAuthResponse body;
    body.access_token = issued.access_token;
    body.token_type = issued.token_type;
    body.expires_in = issued.expires_in;
    body.user = {issued.user_id, issued.username, issued.role, issued.scopes};
    body.device_id = issued.device_id;
    body.return_to = return_to;
    http::Response response =
        http::json_response([&](std::string& out) { accounts::to_json(out, body); });
    append_set_cookie(response, cookie_text(refresh_cookie, issued.refresh_token,
                                            context.path_prefix + std::string(refresh_cookie_path),
                                            true, max_age, context.secure));
    append_set_cookie(response, cookie_text(csrf_cookie, csrf, context.path_prefix + "/", false,
                                            max_age, context.secure));
    // The access token itself, for as long as it lives.
    append_set_cookie(response,
                      cookie_text(socket_cookie, issued.access_token,
                                  context.path_prefix + std::string(socket_cookie_path), true,
                                  static_cast<std::int64_t>(issued.expires_in), context.secure));
    return response;
}

std::string clear_cookie(std::string_view name, std::string_view path, bool http_only,
                         const CookieContext& context) {
    std::string out(name);
    out.append("=; Path=").append(context.path_prefix).append(path);
    out.append("; SameSite=Strict; Max-Age=0");
    if (http_only) {
        out.append("; HttpOnly");
    }
    if (context.secure) {
        out.append("; Secure");
    }
    return out;
}

void append_set_cookie(http::Response& response, std::string text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            refuse_session(http::ApiError::Kind::ServiceUnavailable);
        }
    }
    response.headers.add("set-cookie", std::move(text));
}

void check_origin(const state::AppState& state, std::optional<std::string_view> ingress_prefix,
                  const http::Headers& headers) {
    const auto origin_text = headers.get("origin");
    if (!origin_text || !readable(*origin_text)) {
        refuse_session(http::ApiError::Kind::OriginMissing);
    }
    config::Url origin;
    try {
        origin = config::parse_url(*origin_text);
    } catch (const config::UrlError&) {
        refuse_session(http::ApiError::Kind::OriginMissing);
    }
    if ((origin.scheme != "http" && origin.scheme != "https") || origin.path != "/" ||
        origin.query || origin.fragment) {
        refuse_session(http::ApiError::Kind::OriginMissing);
    }
    if (state.public_url && !ingress_prefix) {
        config::Url own;
        try {
            own = config::parse_url(*state.public_url);
        } catch (const config::UrlError&) {
            refuse_session(http::ApiError::Kind::ServiceUnavailable);
        }
        if (origin.scheme == own.scheme && origin.host == own.host &&
            origin.port_or_default() == own.port_or_default()) {
            return;
        }
        refuse_session(http::ApiError::Kind::OriginRejected);
    }
    std::vector<std::string> candidates;
    if (const auto host = headers.get("host"); host && readable(*host)) {
        candidates.emplace_back(*host);
    }
    if (ingress_prefix) {
        if (auto forwarded = first_header_item(headers, "x-forwarded-host")) {
            candidates.push_back(std::move(*forwarded));
        }
    }
    if (candidates.empty()) {
        refuse_session(http::ApiError::Kind::OriginMissing);
    }
    const std::string presented = host_and_port(origin);
    for (const auto& candidate : candidates) {
        if (http::iequals_ascii(presented, candidate)) {
            return;
        }
    }
    refuse_session(http::ApiError::Kind::OriginRejected);
}

void check_csrf(const state::AppState& state, std::optional<std::string_view> ingress_prefix,
                const http::Headers& headers) {
    check_origin(state, ingress_prefix, headers);
    const auto cookie = cookie_value(headers, csrf_cookie);
    if (!cookie) {
        refuse_session(http::ApiError::Kind::Forbidden);
    }
    const auto header = headers.get(csrf_header);
    if (!header || !readable(*header)) {
        refuse_session(http::ApiError::Kind::Forbidden);
    }
    if (!tarnwick::auth::constant_time_eq(*cookie, *header)) {
        refuse_session(http::ApiError::Kind::Forbidden);
    }
}

std::string invitation_url(std::string_view public_url, std::string_view token) {
    while (!public_url.empty() && public_url.back() == '/') {
        public_url.remove_suffix(1);
    }
    std::string out(public_url);
    out.append("/login/oidc/invitation#").append(token);
    return out;
}

} // namespace tarnwick::api::auth
