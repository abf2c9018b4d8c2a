#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "auth/security.hpp"
#include "util/semaphore.hpp"

// The sign-in limiter: a 60-second window of attempts per (client address, account) pair, the
// gate that bounds concurrent password checks, and the refusal counters with their warnings and
// per-minute summary. Memory only; nothing survives a restart.
namespace tarnwick::auth {

enum class SignInSurface : std::uint8_t { Native = 0, Web = 1, Subsonic = 2 };
enum class SignInRefusal : std::uint8_t {
    Throttled = 0,
    WrongCredentials = 1,
    Busy = 2,
    UnreadableHashes = 3,
};

std::string_view surface_text(SignInSurface surface) noexcept;

using Clock = std::chrono::steady_clock;
using WindowKey = Digest;

inline constexpr auto window_length = std::chrono::seconds(60);
inline constexpr std::size_t stamps_per_window = 20;
inline constexpr std::size_t own_windows_per_address = 31;
inline constexpr std::size_t max_windows = 65536;
inline constexpr auto permit_wait = std::chrono::seconds(5);

// The number of concurrent password checks: max(2, logical processors).
std::size_t password_workers();

// SHA-256 over the address, one zero byte, then the account.
WindowKey window_key(std::string_view address, std::string_view account);

// The limiter key of a user name: trimmed of Unicode white space, ASCII letters lowered.
std::string account_key(std::string_view username);

class SignInLimiter;

// The proof of an admitted attempt. Released: the attempt stops counting at once. Dropped
// without release: its stamp stays in the window until it ages out.
class SignInSlot {
public:
    SignInSlot(WindowKey key, std::shared_ptr<SignInLimiter> limiter, Clock::time_point at)
        : key_(key), limiter_(std::move(limiter)), at_(at) {}
    const WindowKey& key() const noexcept { return key_; }
    Clock::time_point at() const noexcept { return at_; }

private:
    friend void release_slot(SignInSlot slot);
    WindowKey key_;
    std::shared_ptr<SignInLimiter> limiter_;
    Clock::time_point at_;
};

class SignInLimiter : public std::enable_shared_from_this<SignInLimiter> {
public:
    // `n` password-check permits (1 when 0); 4 x permits callers may wait for one.
    static std::shared_ptr<SignInLimiter> create(std::size_t n);

    // Admission at an explicit instant (tests); `admit` reads the monotonic clock.
    std::optional<SignInSlot> admit_at(std::string_view address, std::string_view account,
                                       Clock::time_point now);
    void release(const WindowKey& key, Clock::time_point at);

    // The password-check gate: a permit, or nothing (the `Busy` outcome) when the waiting
    // room is full or no permit came within 5 s.
    std::optional<util::Semaphore::Permit> acquire_check_permit();

    void record_refusal_at(SignInSurface surface, SignInRefusal kind, Clock::time_point now);
    // Takes each counter of the surface and zeroes it.
    std::array<std::uint64_t, 4> take_counters(SignInSurface surface);
    std::uint64_t counter(SignInSurface surface, SignInRefusal kind) const;

    // Proofs that signed in (a Subsonic user name, salt and token, by digest): a repeat of one
    // is the client's own request, not a guess (a guess is a new proof), and needs no attempt
    // slot while it is checked again. At most `vouched_capacity`; one more forgets them all.
    static constexpr std::size_t vouched_capacity = 4096;
    bool is_vouched(const Digest& proof) const;
    void vouch(const Digest& proof);
    void unvouch(const Digest& proof);

    std::size_t permits() const noexcept { return gate_.capacity(); }
    std::size_t waiting_bound() const noexcept { return waiting_bound_; }
    std::size_t waiting() const noexcept { return waiting_.load(); }
    std::size_t window_count() const;

private:
    explicit SignInLimiter(std::size_t permits);

    struct Window {
        std::string address;
        std::deque<Clock::time_point> stamps;
        bool shared = false;
    };
    struct KeyHash {
        std::uint64_t seed = 0;
        std::size_t operator()(const WindowKey& key) const noexcept;
    };
    struct TextHash {
        std::uint64_t seed = 0;
        std::size_t operator()(const std::string& text) const noexcept;
    };

    void prune(Clock::time_point now);

    util::Semaphore gate_;
    std::atomic<std::size_t> waiting_{0};
    std::size_t waiting_bound_;

    mutable std::mutex windows_mutex_;
    std::unordered_map<WindowKey, Window, KeyHash> windows_;
    std::unordered_map<std::string, std::size_t, TextHash> addresses_;
    std::optional<Clock::time_point> last_prune_;

    mutable std::mutex vouched_mutex_;
    std::unordered_set<Digest, KeyHash> vouched_;

    std::array<std::atomic<std::uint64_t>, 12> counters_{};

    std::mutex warned_mutex_;
    std::array<std::optional<Clock::time_point>, 4> last_warned_{};
};

// Admits an attempt for (address, account), or nothing when refused.
std::optional<SignInSlot> admit(SignInLimiter& limiter, std::string_view address,
                                std::string_view account);
void release_slot(SignInSlot slot);
void record_refusal(SignInLimiter& limiter, SignInSurface surface, SignInRefusal kind);

// One summary pass: logs a line per surface whose counters were not all zero.
void log_summary(SignInLimiter& limiter);

// The per-minute summary loop, run until its owner asks it to stop.
void run_limiter_task(std::stop_token stop, const std::shared_ptr<SignInLimiter>& limiter);

} // namespace tarnwick::auth
