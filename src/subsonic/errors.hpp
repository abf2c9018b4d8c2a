#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

#include "util/service_error.hpp"

// The errors of the Subsonic API. Every failure is answered inside the envelope with HTTP 200:
// an integer code and a message that is always one of the program's constants, never text taken
// from the request. Internal failures are logged once and answered with one fixed text.
namespace tarnwick::subsonic {

// The messages the front end, the readers and the methods answer with (`Messages::missing`).
struct Messages {
    static constexpr std::string_view internal = "Internal server error";
    static constexpr std::string_view conflict = "Conflict";
    static constexpr std::string_view not_implemented = "Requested method is not implemented";
    static constexpr std::string_view missing = "Required parameter is missing";
    static constexpr std::string_view invalid_parameters = "Invalid parameters";
    static constexpr std::string_view post_not_form =
        "POST requires application/x-www-form-urlencoded";
    static constexpr std::string_view invalid_form_body = "Invalid form body";
    static constexpr std::string_view invalid_uuid = "Invalid UUID";
    static constexpr std::string_view invalid_number = "Invalid number";
    static constexpr std::string_view invalid_boolean = "Invalid boolean";
    static constexpr std::string_view invalid_time = "Invalid time";
    static constexpr std::string_view invalid_date = "Invalid date";
    static constexpr std::string_view invalid_password_encoding = "Invalid password encoding";
    static constexpr std::string_view invalid_bitrate = "Invalid bitrate";
    static constexpr std::string_view invalid_time_offset = "Invalid time offset";
    static constexpr std::string_view invalid_replay_gain = "Invalid replayGain";
    static constexpr std::string_view invalid_media_parameters = "Invalid media parameters";
    static constexpr std::string_view wrong_credentials = "Wrong username or password";
    static constexpr std::string_view conflicting_credentials =
        "Multiple conflicting authentication mechanisms provided";
    static constexpr std::string_view invalid_api_key = "Invalid API key";
    static constexpr std::string_view not_authorized =
        "User is not authorized for the given operation";
    static constexpr std::string_view not_found = "The requested data was not found";
};

// A Subsonic failure: thrown by the readers, the front end and the methods, and answered as the
// failed envelope. The message must have static storage (one of `Messages` or a method's own
// constant).
class SubsonicError : public std::exception {
public:
    SubsonicError(std::int64_t code, std::string_view message) noexcept
        : code_(code), message_(message) {}
    std::int64_t code() const noexcept { return code_; }
    std::string_view message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.data(); }

    static SubsonicError missing() { return {10, Messages::missing}; }
    static SubsonicError invalid(std::string_view message) { return {10, message}; }
    static SubsonicError wrong_credentials() { return {40, Messages::wrong_credentials}; }
    static SubsonicError conflicting_credentials() {
        return {43, Messages::conflicting_credentials};
    }
    static SubsonicError invalid_api_key() { return {44, Messages::invalid_api_key}; }
    static SubsonicError not_authorized() { return {50, Messages::not_authorized}; }
    static SubsonicError not_found() { return {70, Messages::not_found}; }
    static SubsonicError not_implemented() { return {0, Messages::not_implemented}; }

    friend bool operator==(const SubsonicError& a, const SubsonicError& b) noexcept {
        return a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    std::int64_t code_;
    std::string_view message_;
};

inline constexpr std::string_view log_target = "tarnwick_server::subsonic::errors";

// The Subsonic answer of a service failure: NotFound 70, Forbidden and RoleManagedByProvider 50,
// Invalid 10 "Invalid parameters", Conflict 0 "Conflict"; Busy, Unavailable, Database and
// Security are logged (`internal_error`) and answered 0 "Internal server error".
SubsonicError service_error_to_subsonic(const util::ServiceError& error);

// Runs a service step, answering its ServiceError as the mapped SubsonicError.
template <class F>
decltype(auto) service_result(F&& step) {
    try {
        return step();
    } catch (const util::ServiceError& e) {
        throw service_error_to_subsonic(e);
    }
}

// Logs ERROR "Subsonic service failure" with the error's display text, then 0 "Internal server
// error".
SubsonicError internal_error(const util::ServiceError& error);
// The same for any other internal failure, logged with its text.
SubsonicError internal_error(std::string_view error);
// The same for a failed or conflicting track serving, logged as "media service failed".
SubsonicError media_internal_error();

} // namespace tarnwick::subsonic
