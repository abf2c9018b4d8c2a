#include "remote/scrobbling/scrobble_adapter.hpp"

#include "remote/remote_state.hpp"
#include "util/logging.hpp"
#include "util/reason_phrase.hpp"

namespace tarnwick::remote::scrobbling {

std::int64_t floor_seconds(std::int64_t millis) noexcept {
    std::int64_t seconds = millis / 1000;
    if (millis % 1000 < 0) {
        --seconds;
    }
    return seconds;
}

std::string joined_artists(const std::vector<std::string>& artists) {
    std::string out;
    for (std::size_t i = 0; i < artists.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += artists[i];
    }
    return out;
}

std::string status_text(long status) {
    const std::string_view reason = util::reason_phrase(static_cast<int>(status));
    std::string out = std::to_string(status);
    if (!reason.empty()) {
        out.push_back(' ');
        out.append(reason);
    }
    return out;
}

Submission unanswered(const Voice& voice, const http::CappedBody& answer) {
    if (answer.cancelled) {
        return {std::nullopt, true};
    }
    if (answer.timed_out) {
        return {};
    }
    switch (answer.failure.value_or(http::FailureClass::AfterConnect)) {
    case http::FailureClass::NotBuildable:
        util::log_warn(voice.target,
                       "the " + std::string(voice.name) + " request could not be assembled");
        return {ScrobbleVerdict::retryable()};
    case http::FailureClass::Connection:
        util::log_warn(voice.target, std::string(voice.name) + " refused the connection");
        return {ScrobbleVerdict::retryable()};
    case http::FailureClass::AfterConnect:
        break;
    }
    util::log_warn(voice.target,
                   std::string(voice.name) + " did not answer a request that had already left");
    return {ScrobbleVerdict::ambiguous()};
}

ScrobbleVerdict verdict_from_status(const Voice& voice, long status,
                                    std::optional<std::uint64_t> delay) {
    const std::string name(voice.name);
    if (status >= 200 && status <= 299) {
        return ScrobbleVerdict::accepted();
    }
    if (status == 400 || status == 413 || status == 422) {
        util::log_warn(voice.target, name + " refused the submission",
                       {{"status", status_text(status)}});
        return ScrobbleVerdict::rejected();
    }
    if (status == 401 || status == 403) {
        util::log_warn(voice.target, name + " refused the " + std::string(voice.credential),
                       {{"status", status_text(status)}});
        return ScrobbleVerdict::auth_broken();
    }
    if (status == 429) {
        std::vector<util::LogField> fields;
        if (delay) {
            fields.push_back({"retry_after", *delay});
        }
        util::log_event(util::LogLevel::Info, voice.target, name + " asked for room", fields);
        return ScrobbleVerdict::retryable(delay.value_or(0));
    }
    util::log_warn(voice.target, name + " answered unusably", {{"status", status_text(status)}});
    return ScrobbleVerdict::retryable();
}

std::shared_ptr<const ScrobbleAdapter> find_adapter(const RemoteClients& clients,
                                                    ScrobbleProvider provider,
                                                    std::string_view destination) {
    if (!clients.scrobble_adapters) {
        return nullptr;
    }
    const auto found = clients.scrobble_adapters->find({provider, std::string(destination)});
    return found == clients.scrobble_adapters->end() ? nullptr : found->second;
}

} // namespace tarnwick::remote::scrobbling
