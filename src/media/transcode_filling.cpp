#include "media/transcode_filling.hpp"

namespace tarnwick::transcode {

CacheFillGuard::~CacheFillGuard() {
    if (keys_) {
        keys_->finish(key_);
    }
}

std::optional<CacheFillGuard> FillingKeys::try_start(std::string_view key) {
    std::string text(key);
    {
        const std::lock_guard lock(mutex_);
        if (!keys_.insert(text).second) {
            return std::nullopt;
        }
    }
    return CacheFillGuard(shared_from_this(), std::move(text));
}

bool FillingKeys::contains(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    return keys_.contains(std::string(key));
}

void FillingKeys::finish(const std::string& key) noexcept {
    const std::lock_guard lock(mutex_);
    keys_.erase(key);
}

} // namespace tarnwick::transcode
