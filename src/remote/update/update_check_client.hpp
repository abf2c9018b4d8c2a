#pragma once

// The update check's side that talks to the update service: the client boot builds, the fetch
// of one channel manifest, and the background task that runs a check at start, once a day and
// after an administrator's yes. One GET of one manifest per run, carrying the user agent and
// nothing else about the installation; the manifest is read, validated and kept in memory.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "remote/http/outbound.hpp"
#include "remote/remote_state.hpp"
#include "services/server/update_check.hpp"

namespace tarnwick::remote::update {

// The client fetches and records what the server domain of the services defines.
using namespace services::server;

// The largest manifest read.
inline constexpr std::uint64_t manifest_cap = 2097152;
// The first run waits this long after the task starts.
inline constexpr std::chrono::seconds first_wait{5};

class UpdateCheckClient {
public:
    // The base address (no trailing "/") and the run's time limit; the HTTP client connects
    // within a third of it, follows no redirect and uses no proxy. Throws ClientBuildError.
    static std::shared_ptr<UpdateCheckClient> build(const config::UpdateCheckSettings& settings);

    UpdateCheckClient(std::string base, std::chrono::milliseconds request_timeout,
                      std::shared_ptr<const http::Client> http)
        : base_(std::move(base)), request_timeout_(request_timeout), http_(std::move(http)) {}

    const std::string& base() const noexcept { return base_; }
    std::chrono::milliseconds request_timeout() const noexcept { return request_timeout_; }
    const http::Client& http() const noexcept { return *http_; }

private:
    std::string base_;
    std::chrono::milliseconds request_timeout_;
    std::shared_ptr<const http::Client> http_;
};

// What one fetch gave: the manifest with its version, or why there is none. A cut by `stop`
// gives nothing at all.
using FetchOutcome = std::variant<CheckedManifest, UpdateCheckFailure>;
std::optional<FetchOutcome> fetch_manifest(const UpdateCheckClient& client, Channel channel,
                                           std::chrono::steady_clock::time_point deadline,
                                           const std::stop_token* stop = nullptr);

// Records a run's outcome in the state and logs it.
void record_outcome(UpdateCheckState& state, Channel channel, const FetchOutcome& outcome);

// What the task needs: the database, the policy, the client (none when it could not be built),
// the state, the wake signal and its timing.
struct TaskContext {
    std::shared_ptr<storage::Database> db;
    Policy policy = Policy::Ask;
    std::shared_ptr<UpdateCheckClient> client;
    std::shared_ptr<UpdateCheckState> state;
    std::shared_ptr<WakeSignal> wake;
    std::chrono::milliseconds first_wait{5000};
    std::chrono::milliseconds interval{86400000};
};

// The task body: the first wait, then a run on every timer or wake while the check is enabled.
// A stop ends it at once and cuts a run in flight, which then records nothing.
void run_task(std::stop_token stop, const TaskContext& context);

// The task's context from the application state; nothing under policy off (no task then).
std::optional<TaskContext> task_context(const remote::RemoteState& state);

} // namespace tarnwick::remote::update
