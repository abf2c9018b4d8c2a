#pragma once

// The update check, as the administrators steer it: the operator's policy, the stored answer of
// an administrator, the release channel the running version follows, the manifest a check reads
// and its validation, the strict version rules, the outcome of the last check kept in memory,
// and the wake signal that starts a check at once after a yes. Nothing of a manifest is ever
// fetched further, opened or run: it is shown to the administrators, no more.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "storage/database.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::server {

inline constexpr std::string_view log_target = "tarnwick_server::services::update_check";
// The running version.
inline constexpr std::string_view running_version = "2.4.0";

using Policy = config::UpdateCheckSettings::Mode;
// "ask", "on", "off".
std::string_view policy_text(Policy policy) noexcept;

enum class Channel { Stable, Beta };
// "stable", "beta": also the manifest's file name without ".json".
std::string_view channel_text(Channel channel) noexcept;

// A version by Semantic Versioning 2.0.0.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // "MAJOR.MINOR.PATCH[-pre][+build]".
    std::string text() const;
};

// Strict: decimal numbers without leading zeros, identifiers of [0-9A-Za-z-], numeric
// pre-release identifiers without leading zeros, no leading "v", no white space.
std::optional<Version> parse_version(std::string_view text);
// Whether `a` has strictly higher precedence than `b` (build metadata ignored).
bool is_newer(const Version& a, const Version& b);
// The running version, parsed.
const Version& current_version();
// Beta for a version with a pre-release part, stable otherwise.
Channel channel_of(const Version& version);

// A channel manifest, its member texts as received.
struct Manifest {
    std::string version;
    std::string tag;
    std::string published_at;
    std::string page;
    std::optional<std::string> notes;
};

// The manifest of a JSON text: an object with the four strings and an optional string or null
// `notes`; other members ignored. Nothing for malformed JSON, a member given twice, a member of
// another type, a missing one, or anything but white space after the object.
std::optional<Manifest> decode_manifest(std::string_view text);
// An absolute address whose scheme is http or https.
bool is_web_address(std::string_view text);
// The checks in order: the version parses, the tag is "v" and the version text, no pre-release
// on the stable channel, `page` a web address, `notes` absent, null or a web address.
bool validate_manifest(const Manifest& manifest, Channel channel);

// Why a check run read no manifest.
enum class UpdateCheckFailure { Unreachable, Status, Unreadable, Invalid };
// "unreachable", "status", "unreadable", "invalid": the log field `verdict` and the status's
// `failure`.
std::string_view display_text(UpdateCheckFailure failure) noexcept;

struct CheckedManifest {
    Manifest manifest;
    Version version;
};

// The outcome of the last check run, in memory only; written by the task, read by `status`.
struct UpdateCheckState {
    struct Snapshot {
        std::optional<std::int64_t> checked_at;
        std::optional<CheckedManifest> latest;
        std::optional<UpdateCheckFailure> failure;
    };
    Snapshot read() const;
    // A run that read a manifest: it replaces `latest` and clears `failure`.
    void record_success(CheckedManifest latest, std::int64_t ended_at);
    // A failed run: `failure` set, `latest` kept.
    void record_failure(UpdateCheckFailure failure, std::int64_t ended_at);

private:
    mutable std::shared_mutex mutex_;
    Snapshot values_;
};

// The wake signal between an administrator's yes and the task: at most one pending wake.
class WakeSignal {
public:
    void notify();
    // Waits until woken (true, the wake consumed), the deadline (false) or the stop (false).
    bool wait_until(std::stop_token stop, std::chrono::steady_clock::time_point deadline);
    // True while a wake is given and not yet taken (tests wait on it instead of sleeping).
    bool pending();

private:
    std::mutex mutex_;
    std::condition_variable_any woken_;
    bool pending_ = false;
};

// What the administrators see.
struct UpdateStatus {
    Policy policy = Policy::Ask;
    std::optional<bool> decision;
    bool enabled = false;
    std::string current;
    Channel channel = Channel::Stable;
    std::optional<Manifest> latest;
    bool update_available = false;
    std::optional<std::int64_t> checked_at;
    std::optional<UpdateCheckFailure> failure;
};

// What the service works with: the database, the policy, the state and the wake signal.
struct Context {
    const storage::Database& db;
    Policy policy;
    UpdateCheckState& state;
    WakeSignal& wake;
};

// The stored answer: none without a row. Throws storage::Error.
std::optional<bool> stored_decision(const storage::Database& db);
// On: true; off: false; ask: the stored answer, false without one. Throws storage::Error.
bool is_enabled(const storage::Database& db, Policy policy);

// The status for an administrator: Forbidden unless the account is an enabled administrator;
// Database on a failed read. Under on and off the table is not read.
UpdateStatus status(const Context& context, const util::Uuid& account);

// Stores an administrator's answer: Forbidden unless the account is an enabled administrator
// (checked before and again inside the write transaction), Conflict unless the policy is ask;
// a yes then wakes the task. Answers the status after the commit.
UpdateStatus decide(const Context& context, const util::Uuid& account, bool enabled);

} // namespace tarnwick::services::server
