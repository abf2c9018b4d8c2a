#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "util/service_error.hpp"
#include "json/writer.hpp"

// The API's error kinds and bodies: every refusal of a JSON API handler is one `ApiError`, bound
// to one status, one machine-readable code and one fixed message.
namespace tarnwick::http {

enum class OidcErrorKind : std::uint8_t {
    Unavailable,
    Cancelled,
    Failed,
    NotAllowed,
    AccountUnavailable,
    LinkConflict,
    SetupClosed,
};

class ApiError {
public:
    enum class Kind : std::uint8_t {
        Unauthorized,
        Forbidden,
        Validation,
        Conflict,
        CursorExpired,
        TooManyRequests,
        TooManyAttempts,
        SetupTokenRejected,
        OriginRejected,
        ShareAddressMissing,
        SubsonicDisabled,
        RoleManagedByProvider,
        Oidc,
        OidcUnavailableHere,
        InteractiveSessionRequired,
        PasswordIncorrect,
        PasswordSignInDisabled,
        ProviderSignInRequired,
        ServiceUnavailable,
        NotFound,
        // "forbidden" for a setup, sign-in or cookie write without a usable Origin header.
        OriginMissing,
        // "service_unavailable" when the server could not write to its own storage.
        StorageUnavailable,
    };

    constexpr ApiError(Kind kind) noexcept : kind_(kind) {}
    static constexpr ApiError oidc(OidcErrorKind sub) noexcept { return ApiError(Kind::Oidc, sub); }

    constexpr Kind kind() const noexcept { return kind_; }
    constexpr OidcErrorKind oidc_kind() const noexcept { return oidc_; }

    int status() const noexcept;
    std::string_view code() const noexcept;
    std::string_view message() const noexcept;

    // The complete response: status, the `ErrorResponse` body and, for TooManyAttempts only,
    // `Retry-After: 60`.
    Response into_response() const;

    friend constexpr bool operator==(ApiError a, ApiError b) noexcept {
        return a.kind_ == b.kind_ && (a.kind_ != Kind::Oidc || a.oidc_ == b.oidc_);
    }

private:
    constexpr ApiError(Kind kind, OidcErrorKind sub) noexcept : kind_(kind), oidc_(sub) {}
    Kind kind_;
    OidcErrorKind oidc_ = OidcErrorKind::Unavailable;
};

// A handler throws this to answer with an API error from deep inside its call.
class ApiErrorException : public std::exception {
public:
    explicit ApiErrorException(ApiError error) : error_(error) {}
    ApiError error() const noexcept { return error_; }
    const char* what() const noexcept override { return "api error"; }

private:
    ApiError error_;
};

// Maps a service failure to an error kind; a service's Forbidden becomes NotFound, database
// and security failures become ServiceUnavailable after one ERROR event.
ApiError from_catalog_error(const util::ServiceError& error);
// Logs a database failure a handler met directly and answers ServiceUnavailable.
ApiError log_database_failure(std::string_view error_text);

// The 500 plain-text answer of a response builder whose header value cannot be formed.
Response header_value_error();

// ---- Error bodies ----

// {"code":...,"message":...} with the given status.
Response error_response(int status, std::string_view code, std::string_view message);
// {"code":"invalid_rules","message":...,"at":...}, status 422.
Response rule_error_response(std::string_view message, std::string_view at);
// {"code":"feed_rejected","message":"The feed could not be fetched or read","reason":...}, 422.
Response feed_error_response(std::string_view reason);

// The refusals answered with an `ErrorResponse` outside the error kinds.
Response not_found_response();
Response web_client_unavailable_response();
Response ingress_path_invalid_response();
Response evaluation_budget_response();

// A finished JSON body with `content-type: application/json`.
Response json_body_response(std::string body, int status = 200);
// The answer when a body cannot be written: 500, plain text, the writer's message.
Response write_failure_response();

// Writes a response value through `write(buffer)` into a fresh 128-byte buffer. A failure of
// the writer becomes the plain-text 500; nothing of the partial JSON is sent.
template <class Write>
Response json_response(Write&& write, int status = 200) {
    std::string out = tarnwick::json::new_buffer();
    try {
        write(out);
    } catch (const tarnwick::json::BufferFull&) {
        return write_failure_response();
    }
    return json_body_response(std::move(out), status);
}

} // namespace tarnwick::http
