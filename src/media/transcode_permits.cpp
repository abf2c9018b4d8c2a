#include "media/transcode_permits.hpp"

namespace tarnwick::transcode {

std::shared_ptr<util::Semaphore> UserPermits::of(const util::Uuid& account) {
    const std::lock_guard lock(mutex_);
    auto& semaphore = semaphores_[account];
    if (!semaphore) {
        semaphore = std::make_shared<util::Semaphore>(per_user_limit_);
    }
    return semaphore;
}

std::optional<TranscodePermits> acquire_permits(util::Semaphore& global, UserPermits& users,
                                                const util::Uuid& account) {
    auto global_permit = global.try_acquire();
    if (!global_permit) {
        return std::nullopt;
    }
    auto account_permit = users.of(account)->try_acquire();
    if (!account_permit) {
        return std::nullopt; // the global permit goes back as it is dropped
    }
    return TranscodePermits{std::move(*global_permit), std::move(*account_permit)};
}

} // namespace tarnwick::transcode
