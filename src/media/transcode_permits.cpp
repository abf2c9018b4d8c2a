#include "media/transcode_permits.hpp"

namespace tarnwick::media {

std::shared_ptr<util::Semaphore> UserPermits::of(const util::Uuid& account) {
    const std::lock_guard lock(mutex_);
    auto& semaphore = semaphores_[account];
    if (!semaphore) {
        semaphore = std::make_shared<util::Semaphore>(per_user_limit_);
    }
    return semaphore;
}

std::optional<TranscodePermits> acquire_permits(util::Semaphore& global, UserPermits& users,
                                                const util::Uuid& account,
                                                std::chrono::milliseconds grace) {
    const auto until = std::chrono::steady_clock::now() + grace;
    auto global_permit = grace.count() > 0 ? global.try_acquire_until(until) : global.try_acquire();
    if (!global_permit) {
        return std::nullopt;
    }
    auto semaphore = users.of(account);
    auto account_permit =
        grace.count() > 0 ? semaphore->try_acquire_until(until) : semaphore->try_acquire();
    if (!account_permit) {
        return std::nullopt; // the global permit goes back as it is dropped
    }
    return TranscodePermits{std::move(*global_permit), std::move(*account_permit)};
}

} // namespace tarnwick::media
