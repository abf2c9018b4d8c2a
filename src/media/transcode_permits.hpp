#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "util/semaphore.hpp"
#include "util/uuid.hpp"

// Admission of transcodes: a slot of the global limit and one of the listener's own account,
// both only ever tried, never waited for.
namespace tarnwick::media {

// Each account's semaphore, created on its first transcode and kept for the process's life.
class UserPermits {
public:
    explicit UserPermits(std::uint64_t per_user_limit) : per_user_limit_(per_user_limit) {}
    // The account's semaphore; two first requests of one account share one.
    std::shared_ptr<util::Semaphore> of(const util::Uuid& account);

private:
    std::uint64_t per_user_limit_;
    std::mutex mutex_;
    std::unordered_map<util::Uuid, std::shared_ptr<util::Semaphore>, util::UuidHash> semaphores_;
};

// A granted admission. Members are destroyed in reverse: the account's permit goes back first,
// then the global one.
struct TranscodePermits {
    util::Semaphore::Permit global;
    util::Semaphore::Permit account;
};

// Tries the global permit, then the account's; on refusal nothing stays taken. With a `grace`
// both may be waited for that long: a player that seeks closes the connection of its last seek
// as it opens the next, and that transcode's slot comes back only once the server has seen the
// close.
std::optional<TranscodePermits>
acquire_permits(util::Semaphore& global, UserPermits& users, const util::Uuid& account,
                std::chrono::milliseconds grace = std::chrono::milliseconds(0));

} // namespace tarnwick::media
