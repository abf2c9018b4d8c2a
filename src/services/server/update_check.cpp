#include "services/server/update_check.hpp"

#include <cstdlib>

#include "config/config_urls.hpp"
#include "services/accounts/api_tokens.hpp"
#include "storage/accounts/account_store.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "json/fit.hpp"
#include "json/reader.hpp"

namespace tarnwick::services::server {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
    for (const char c : text) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// A number without leading zeros that fits 64 bits.
std::optional<std::uint64_t> number(std::string_view text) {
    if (text.empty() || !all_digits(text) || (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

// Dot-separated identifiers, none empty; pre-release numbers without leading zeros.
std::optional<std::vector<std::string>> identifiers(std::string_view text, bool pre_release) {
    std::vector<std::string> out;
    for (;;) {
        const auto dot = text.find('.');
        const auto item = text.substr(0, dot);
        if (item.empty()) {
            return std::nullopt;
        }
        for (const char c : item) {
            if (!is_identifier_char(c)) {
                return std::nullopt;
            }
        }
        if (pre_release && all_digits(item) && item.size() > 1 && item.front() == '0') {
            return std::nullopt;
        }
        out.emplace_back(item);
        if (dot == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(dot + 1);
    }
}

// The precedence of two pre-release identifiers: numeric ones by value, below alphanumeric ones,
// alphanumeric ones in ASCII order.
int compare_identifier(const std::string& a, const std::string& b) {
    const bool a_number = all_digits(a);
    const bool b_number = all_digits(b);
    if (a_number && b_number) {
        if (a.size() != b.size()) {
            return a.size() < b.size() ? -1 : 1;
        }
        return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    }
    if (a_number != b_number) {
        return a_number ? -1 : 1;
    }
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

constexpr json::Member manifest_members[] = {
    json::member("version", json::Kind::String),          json::member("tag", json::Kind::String),
    json::member("published_at", json::Kind::String),     json::member("page", json::Kind::String),
    json::member("notes", json::Kind::String).optional(),
};
constexpr json::RecordDecl manifest_declaration{"Manifest", manifest_members};

const char* select_decision = "SELECT enabled FROM instance_update_check WHERE singleton = 1";

UpdateStatus build_status(const Context& context) {
    UpdateStatus status;
    status.policy = context.policy;
    storage::service_call([&] {
        if (context.policy == Policy::Ask) {
            status.decision = stored_decision(context.db);
            status.enabled = status.decision.value_or(false);
        } else {
            status.enabled = context.policy == Policy::On;
        }
    });
    const auto& current = current_version();
    status.current = std::string(running_version);
    status.channel = channel_of(current);
    auto snapshot = context.state.read();
    status.checked_at = snapshot.checked_at;
    status.failure = snapshot.failure;
    if (status.enabled && snapshot.latest) {
        status.update_available = is_newer(snapshot.latest->version, current);
        status.latest = std::move(snapshot.latest->manifest);
    }
    return status;
}

} // namespace

std::string_view policy_text(Policy policy) noexcept {
    switch (policy) {
    case Policy::On:
        return "on";
    case Policy::Off:
        return "off";
    case Policy::Ask:
        break;
    }
    return "ask";
}

std::string_view channel_text(Channel channel) noexcept {
    return channel == Channel::Beta ? "beta" : "stable";
}

std::string Version::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) {
        out += (i == 0 ? "-" : ".") + pre_release[i];
    }
    for (std::size_t i = 0; i < build.size(); ++i) {
        out += (i == 0 ? "+" : ".") + build[i];
    }
    return out;
}

std::optional<Version> parse_version(std::string_view text) {
    Version version;
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) {
            return std::nullopt;
        }
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) {
            return std::nullopt;
        }
        version.pre_release = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = i < 2 ? text.find('.') : std::string_view::npos;
        if (i < 2 && dot == std::string_view::npos) {
            return std::nullopt;
        }
        const auto value = number(text.substr(0, dot));
        if (!value) {
            return std::nullopt;
        }
        *parts[i] = *value;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return version;
}

bool is_newer(const Version& a, const Version& b) {
    if (a.major != b.major) {
        return a.major > b.major;
    }
    if (a.minor != b.minor) {
        return a.minor > b.minor;
    }
    if (a.patch != b.patch) {
        return a.patch > b.patch;
    }
    if (a.pre_release.empty() || b.pre_release.empty()) {
        return a.pre_release.empty() && !b.pre_release.empty();
    }
    const auto shared = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const int order = compare_identifier(a.pre_release[i], b.pre_release[i]);
        if (order != 0) {
            return order > 0;
        }
    }
    return a.pre_release.size() > b.pre_release.size();
}

const Version& current_version() {
    static const Version current = [] {
        auto parsed = parse_version(running_version);
        if (!parsed) {
            std::abort(); // the program's own version always parses
        }
        return *parsed;
    }();
    return current;
}

Channel channel_of(const Version& version) {
    return version.pre_release.empty() ? Channel::Stable : Channel::Beta;
}

std::optional<Manifest> decode_manifest(std::string_view text) {
    try {
        json::Reader reader(text);
        const auto first = reader.peek_significant();
        if (!first || *first != '{') {
            return std::nullopt; // an object, never the array form
        }
        auto v = json::fit_body(manifest_declaration, text);
        return Manifest{std::move(v[0].text), std::move(v[1].text), std::move(v[2].text),
                        std::move(v[3].text), json::optional_text(v[4])};
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

bool is_web_address(std::string_view text) {
    try {
        const auto parsed = config::parse_url(text);
        return parsed.scheme == "http" || parsed.scheme == "https";
    } catch (const config::UrlError&) {
        return false;
    }
}

bool validate_manifest(const Manifest& manifest, Channel channel) {
    const auto version = parse_version(manifest.version);
    if (!version) {
        return false;
    }
    if (manifest.tag != "v" + manifest.version) {
        return false;
    }
    if (!version->pre_release.empty() && channel != Channel::Beta) {
        return false;
    }
    if (!is_web_address(manifest.page)) {
        return false;
    }
    return !manifest.notes || is_web_address(*manifest.notes);
}

std::string_view display_text(UpdateCheckFailure failure) noexcept {
    switch (failure) {
    case UpdateCheckFailure::Unreachable:
        return "unreachable";
    case UpdateCheckFailure::Status:
        return "status";
    case UpdateCheckFailure::Unreadable:
        return "unreadable";
    case UpdateCheckFailure::Invalid:
        break;
    }
    return "invalid";
}

UpdateCheckState::Snapshot UpdateCheckState::read() const {
    std::shared_lock lock(mutex_);
    return values_;
}

void UpdateCheckState::record_success(CheckedManifest latest, std::int64_t ended_at) {
    std::unique_lock lock(mutex_);
    values_.checked_at = ended_at;
    values_.latest = std::move(latest);
    values_.failure.reset();
}

void UpdateCheckState::record_failure(UpdateCheckFailure failure, std::int64_t ended_at) {
    std::unique_lock lock(mutex_);
    values_.checked_at = ended_at;
    values_.failure = failure;
}

void WakeSignal::notify() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    woken_.notify_all();
}

bool WakeSignal::pending() {
    std::lock_guard lock(mutex_);
    return pending_;
}

bool WakeSignal::wait_until(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    woken_.wait_until(lock, stop, deadline, [&] { return pending_; });
    if (pending_ && !stop.stop_requested()) {
        pending_ = false;
        return true;
    }
    return false;
}

std::optional<bool> stored_decision(const storage::Database& db) {
    auto conn = db.acquire();
    auto stmt = conn->cached(select_decision);
    const auto value = stmt.scalar_int();
    if (!value) {
        return std::nullopt;
    }
    return *value == 1;
}

bool is_enabled(const storage::Database& db, Policy policy) {
    switch (policy) {
    case Policy::On:
        return true;
    case Policy::Off:
        return false;
    case Policy::Ask:
        break;
    }
    return stored_decision(db).value_or(false);
}

UpdateStatus status(const Context& context, const util::Uuid& account) {
    accounts::require_admin(context.db, account);
    return build_status(context);
}

UpdateStatus decide(const Context& context, const util::Uuid& account, bool enabled) {
    accounts::require_admin(context.db, account);
    if (context.policy != Policy::Ask) {
        throw util::ServiceError::conflict();
    }
    storage::service_call([&] {
        auto guard = storage::write_lock(context.db);
        auto tx = storage::begin_immediate(context.db);
        // Checked again: an administrator demoted or disabled while this waited for the lock
        // decides nothing.
        storage::accounts::is_admin(*tx, account);
        tx->cached("INSERT INTO instance_update_check (singleton, enabled, decided_by, "
                   "decided_at) VALUES (1, ?, ?, ?) ON CONFLICT (singleton) DO UPDATE SET "
                   "enabled = excluded.enabled, decided_by = excluded.decided_by, decided_at = "
                   "excluded.decided_at")
            .bind(1, enabled ? 1 : 0)
            .bind(2, account.to_string())
            .bind(3, util::now_millis())
            .run();
        tx.commit();
    });
    if (enabled) {
        context.wake.notify();
    }
    // Not checked a third time: a stored answer is never reported as refused.
    return build_status(context);
}

} // namespace tarnwick::services::server
