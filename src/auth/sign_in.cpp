#include "auth/sign_in.hpp"
#include "util/cores.hpp"

#include <cstring>

#include "util/logging.hpp"
#include "util/text.hpp"
#include "util/ticker.hpp"

namespace tarnwick::auth {

namespace {

constexpr std::string_view kSignInTarget = "tarnwick_server::auth::sign_in";
constexpr auto warn_gap = std::chrono::seconds(59);

// A stamp from the future counts as brand new.
bool aged_out(Clock::time_point stamp, Clock::time_point now) {
    return now > stamp && now - stamp >= window_length;
}

std::uint64_t random_seed() {
    std::uint64_t seed = 0;
    std::uint8_t bytes[8];
    if (fill_random(bytes)) {
        std::memcpy(&seed, bytes, sizeof seed);
    }
    return seed;
}

// A keyed mix of the bytes (FNV-1a folded with a per-process seed), so an outside party
// cannot choose colliding addresses or names.
std::size_t keyed_hash(std::uint64_t seed, const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 1099511628211ull;
    }
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return static_cast<std::size_t>(h);
}

std::size_t index_of(SignInSurface surface, SignInRefusal kind) {
    return static_cast<std::size_t>(surface) * 4 + static_cast<std::size_t>(kind);
}

} // namespace

std::string_view surface_text(SignInSurface surface) noexcept {
    switch (surface) {
    case SignInSurface::Native:
        return "native";
    case SignInSurface::Web:
        return "web";
    case SignInSurface::Subsonic:
        return "subsonic";
    }
    return "native";
}

std::size_t password_workers() {
    return std::max<std::size_t>(2, util::usable_cores());
}

WindowKey window_key(std::string_view address, std::string_view account) {
    std::string material;
    material.reserve(address.size() + 1 + account.size());
    material.append(address);
    material.push_back('\0');
    material.append(account);
    return sha256(material);
}

std::string account_key(std::string_view username) {
    std::string key(util::trim(username));
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

std::size_t SignInLimiter::KeyHash::operator()(const WindowKey& key) const noexcept {
    return keyed_hash(seed, key.data(), key.size());
}

std::size_t SignInLimiter::TextHash::operator()(const std::string& text) const noexcept {
    return keyed_hash(seed, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

SignInLimiter::SignInLimiter(std::size_t permits)
    : gate_(permits == 0 ? 1 : permits), waiting_bound_(4 * (permits == 0 ? 1 : permits)),
      windows_(16, KeyHash{random_seed()}), addresses_(16, TextHash{random_seed()}),
      vouched_(16, KeyHash{random_seed()}) {}

std::shared_ptr<SignInLimiter> SignInLimiter::create(std::size_t n) {
    return std::shared_ptr<SignInLimiter>(new SignInLimiter(n));
}

void SignInLimiter::prune(Clock::time_point now) {
    if (last_prune_ && (now < *last_prune_ || now - *last_prune_ < std::chrono::seconds(1))) {
        return;
    }
    last_prune_ = now;
    std::vector<std::string> noted;
    for (auto it = windows_.begin(); it != windows_.end();) {
        auto& stamps = it->second.stamps;
        while (!stamps.empty() && aged_out(stamps.front(), now)) {
            stamps.pop_front();
        }
        if (stamps.empty()) {
            if (!it->second.shared) {
                noted.push_back(std::move(it->second.address));
            }
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& address : noted) {
        auto entry = addresses_.find(address);
        if (entry == addresses_.end()) {
            continue;
        }
        if (entry->second <= 1) {
            addresses_.erase(entry);
        } else {
            --entry->second;
        }
    }
}

std::optional<SignInSlot> SignInLimiter::admit_at(std::string_view address,
                                                  std::string_view account, Clock::time_point now) {
    WindowKey key = window_key(address, account);
    {
        std::lock_guard lock(windows_mutex_);
        prune(now);
        bool shared = false;
        if (!windows_.contains(key)) {
            auto count = addresses_.find(std::string(address));
            if (count != addresses_.end() && count->second >= own_windows_per_address) {
                key = window_key(address, "*");
                shared = true;
            }
        }
        auto existing = windows_.find(key);
        if (existing != windows_.end()) {
            auto& stamps = existing->second.stamps;
            while (!stamps.empty() && aged_out(stamps.front(), now)) {
                stamps.pop_front();
            }
            if (stamps.size() >= stamps_per_window) {
                return std::nullopt;
            }
            stamps.push_back(now);
        } else {
            if (windows_.size() > max_windows - 1) {
                return std::nullopt;
            }
            Window window{std::string(address), {now}, shared};
            windows_.emplace(key, std::move(window));
            if (!shared) {
                ++addresses_[std::string(address)];
            }
        }
    }
    return SignInSlot(key, shared_from_this(), now);
}

void SignInLimiter::release(const WindowKey& key, Clock::time_point at) {
    std::lock_guard lock(windows_mutex_);
    auto window = windows_.find(key);
    if (window == windows_.end()) {
        return;
    }
    auto& stamps = window->second.stamps;
    for (auto it = stamps.rbegin(); it != stamps.rend(); ++it) {
        if (*it == at) {
            stamps.erase(std::next(it).base());
            return;
        }
    }
}

bool SignInLimiter::is_vouched(const Digest& proof) const {
    std::lock_guard lock(vouched_mutex_);
    return vouched_.contains(proof);
}

void SignInLimiter::vouch(const Digest& proof) {
    std::lock_guard lock(vouched_mutex_);
    if (vouched_.size() >= vouched_capacity && !vouched_.contains(proof)) {
        vouched_.clear();
    }
    vouched_.insert(proof);
}

void SignInLimiter::unvouch(const Digest& proof) {
    std::lock_guard lock(vouched_mutex_);
    vouched_.erase(proof);
}

std::size_t SignInLimiter::window_count() const {
    std::lock_guard lock(windows_mutex_);
    return windows_.size();
}

std::optional<util::Semaphore::Permit> SignInLimiter::acquire_check_permit() {
    if (auto permit = gate_.try_acquire()) {
        return permit;
    }
    if (waiting_.fetch_add(1) >= waiting_bound_) {
        waiting_.fetch_sub(1);
        return std::nullopt;
    }
    auto permit = gate_.try_acquire_until(Clock::now() + permit_wait);
    waiting_.fetch_sub(1);
    return permit;
}

void SignInLimiter::record_refusal_at(SignInSurface surface, SignInRefusal kind,
                                      Clock::time_point now) {
    counters_[index_of(surface, kind)].fetch_add(1);
    std::string_view message;
    if (kind == SignInRefusal::Throttled) {
        message = "sign-in attempts are being throttled";
    } else if (kind == SignInRefusal::UnreadableHashes) {
        message = "a stored password hash cannot be read";
    } else {
        return;
    }
    {
        std::lock_guard lock(warned_mutex_);
        auto& last = last_warned_[static_cast<std::size_t>(kind)];
        if (last && (now < *last || now - *last <= warn_gap)) {
            return;
        }
        last = now;
    }
    util::log_warn(kSignInTarget, message, {{"surface", surface_text(surface)}});
}

std::array<std::uint64_t, 4> SignInLimiter::take_counters(SignInSurface surface) {
    std::array<std::uint64_t, 4> out{};
    for (std::size_t k = 0; k < 4; ++k) {
        out[k] = counters_[static_cast<std::size_t>(surface) * 4 + k].exchange(0);
    }
    return out;
}

std::uint64_t SignInLimiter::counter(SignInSurface surface, SignInRefusal kind) const {
    return counters_[index_of(surface, kind)].load();
}

std::optional<SignInSlot> admit(SignInLimiter& limiter, std::string_view address,
                                std::string_view account) {
    return limiter.admit_at(address, account, Clock::now());
}

void release_slot(SignInSlot slot) {
    if (slot.limiter_) {
        slot.limiter_->release(slot.key_, slot.at_);
    }
}

void record_refusal(SignInLimiter& limiter, SignInSurface surface, SignInRefusal kind) {
    limiter.record_refusal_at(surface, kind, Clock::now());
}

void log_summary(SignInLimiter& limiter) {
    for (const auto surface :
         {SignInSurface::Native, SignInSurface::Web, SignInSurface::Subsonic}) {
        const auto c = limiter.take_counters(surface);
        if (c[0] + c[1] + c[2] + c[3] == 0) {
            continue;
        }
        util::log_warn(kSignInTarget, "sign-in refusals in the last minute",
                       {{"surface", surface_text(surface)},
                        {"throttled", c[0]},
                        {"wrong_credentials", c[1]},
                        {"busy", c[2]},
                        {"unreadable_hashes", c[3]}});
    }
}

void run_limiter_task(std::stop_token stop, const std::shared_ptr<SignInLimiter>& limiter) {
    // The first pass finds no refusals yet and logs nothing; a pass caught up after a stall finds
    // the counters just taken and logs nothing either.
    util::run_every(stop, window_length, [&] { log_summary(*limiter); });
}

} // namespace tarnwick::auth
