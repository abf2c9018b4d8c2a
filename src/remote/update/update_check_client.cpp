#include "remote/update/update_check_client.hpp"

#include "util/clock.hpp"
#include "util/logging.hpp"

namespace tarnwick::remote::update {

std::shared_ptr<UpdateCheckClient>
UpdateCheckClient::build(const config::UpdateCheckSettings& settings) {
    const auto timeout = settings.check_timeout.as_chrono();
    http::ClientOptions options;
    options.connect_timeout = timeout / 3;
    options.user_agent = "TarnwickServer/" + std::string(running_version);
    auto http = http::Client::build(options);
    std::string base = settings.manifest_url;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return std::make_shared<UpdateCheckClient>(std::move(base), timeout, std::move(http));
}

std::optional<FetchOutcome> fetch_manifest(const UpdateCheckClient& client, Channel channel,
                                           std::chrono::steady_clock::time_point deadline,
                                           const std::stop_token* stop) {
    const std::string address = client.base() + "/" + std::string(channel_text(channel)) + ".json";
    http::ExchangeLimits limits;
    limits.time_limit = client.request_timeout();
    limits.deadline = deadline;
    limits.cap = manifest_cap;
    limits.stop = stop;
    limits.body = http::BodyWanted::Always;
    // Any status but 200 ends the exchange before its body is read.
    limits.accept_head = [](const http::AnswerHead& head) { return head.status == 200; };
    const auto answer = client.http().get(address, limits);
    if (answer.cancelled) {
        return std::nullopt;
    }
    if (answer.timed_out || answer.failure || answer.status == 0) {
        return UpdateCheckFailure::Unreachable;
    }
    if (answer.status != 200) {
        return UpdateCheckFailure::Status;
    }
    if (answer.error) {
        return UpdateCheckFailure::Unreadable;
    }
    auto manifest = decode_manifest(answer.body);
    if (!manifest || !validate_manifest(*manifest, channel)) {
        return UpdateCheckFailure::Invalid;
    }
    auto version = parse_version(manifest->version);
    return CheckedManifest{std::move(*manifest), std::move(*version)};
}

void record_outcome(UpdateCheckState& state, Channel channel, const FetchOutcome& outcome) {
    const auto ended_at = util::now_millis();
    if (const auto* read = std::get_if<CheckedManifest>(&outcome)) {
        state.record_success(*read, ended_at);
        util::log_info(log_target, "update check read its manifest",
                       {{"channel", channel_text(channel)}, {"version", read->version.text()}});
        return;
    }
    const auto failure = std::get<UpdateCheckFailure>(outcome);
    state.record_failure(failure, ended_at);
    util::log_warn(log_target, "update check read nothing",
                   {{"channel", channel_text(channel)}, {"verdict", display_text(failure)}});
}

void run_task(std::stop_token stop, const TaskContext& context) {
    auto next = std::chrono::steady_clock::now() + context.first_wait;
    while (!stop.stop_requested()) {
        context.wake->wait_until(stop, next);
        if (stop.stop_requested()) {
            return;
        }
        bool enabled = false;
        try {
            enabled = is_enabled(*context.db, context.policy);
        } catch (const std::exception& error) {
            util::log_warn(log_target, "update check could not read its setting",
                           {{"error", std::string_view(error.what())}});
        }
        if (enabled && context.client) {
            const auto channel = channel_of(current_version());
            const auto deadline =
                std::chrono::steady_clock::now() + context.client->request_timeout();
            const auto outcome = fetch_manifest(*context.client, channel, deadline, &stop);
            if (!outcome || stop.stop_requested()) {
                return; // stopped: nothing recorded
            }
            record_outcome(*context.state, channel, *outcome);
        }
        next = std::chrono::steady_clock::now() + context.interval;
    }
}

std::optional<TaskContext> task_context(const remote::RemoteState& state) {
    if (!state.db || !state.services || !state.services->update_check_state ||
        !state.services->update_check_wake) {
        return std::nullopt;
    }
    const auto& services = *state.services;
    if (services.update_check.mode == Policy::Off) {
        return std::nullopt;
    }
    TaskContext context;
    context.db = state.db;
    context.policy = services.update_check.mode;
    context.client = state.remote->update_check_client;
    context.state = services.update_check_state;
    context.wake = services.update_check_wake;
    context.first_wait = first_wait;
    context.interval = services.update_check.period.as_chrono();
    return context;
}

} // namespace tarnwick::remote::update
