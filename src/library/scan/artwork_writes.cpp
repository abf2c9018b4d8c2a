#include "library/scan/artwork_writes.hpp"

#include <chrono>
#include <memory>
#include <utility>

namespace tarnwick::library::scan {

ArtworkWrites::ArtworkWrites(std::filesystem::path artwork_dir, std::size_t files,
                             std::size_t max_pending_bytes, Store store)
    : artwork_dir_(std::move(artwork_dir)), max_pending_bytes_(max_pending_bytes),
      store_(store ? std::move(store) : Store(&core::artwork::store_now)),
      pool_(writers, files + 2) {}

ArtworkWrites::~ArtworkWrites() {
    pool_.stop();
}

void ArtworkWrites::defer(std::filesystem::path target, std::string bytes,
                          std::string failure_message) {
    auto done = std::make_shared<std::promise<bool>>();
    const std::size_t size = bytes.size();
    {
        std::unique_lock lock(mutex_);
        if (!writes_.emplace(target.native(), done->get_future().share()).second) {
            return;
        }
        // Registered before the wait, so that a second file naming the same cover meanwhile
        // neither writes it again nor waits for room.
        room_.wait(lock, [&] {
            return pending_bytes_ == 0 || pending_bytes_ + size <= max_pending_bytes_;
        });
        pending_bytes_ += size;
    }
    pool_.post([this, done, size, target = std::move(target), bytes = std::move(bytes),
                failure_message = std::move(failure_message)]() mutable {
        bool written = false;
        try {
            written = store_(target, bytes, artwork_dir_, failure_message);
        } catch (...) {
            // store_now logs and answers false for a failed write; this is anything else
            // (no memory for the thumbnail's queue entry): the cover counts as not written.
        }
        std::string().swap(bytes);
        {
            std::lock_guard lock(mutex_);
            pending_bytes_ -= size;
        }
        room_.notify_all();
        done->set_value(written);
    });
}

bool ArtworkWrites::written(const std::filesystem::path& target) const {
    std::shared_future<bool> outcome;
    {
        std::lock_guard lock(mutex_);
        const auto found = writes_.find(target.native());
        if (found == writes_.end()) {
            return true;
        }
        outcome = found->second;
    }
    return outcome.get();
}

bool ArtworkWrites::settled(const std::filesystem::path& target) const {
    std::lock_guard lock(mutex_);
    const auto found = writes_.find(target.native());
    return found == writes_.end() ||
           found->second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::size_t ArtworkWrites::pending_bytes() const {
    std::lock_guard lock(mutex_);
    return pending_bytes_;
}

} // namespace tarnwick::library::scan
