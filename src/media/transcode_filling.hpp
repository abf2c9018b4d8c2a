#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

// The cache keys whose background fill is under way, so that one key is filled once at a time.
namespace tarnwick::transcode {

class FillingKeys;

// Marks one background fill as under way; dropping it (the fill ended, its task was discarded,
// or no permit could be had) takes the key out of the set again. Never fails.
class CacheFillGuard {
public:
    CacheFillGuard(CacheFillGuard&&) noexcept = default;
    CacheFillGuard& operator=(CacheFillGuard&&) = delete;
    CacheFillGuard(const CacheFillGuard&) = delete;
    ~CacheFillGuard();

    const std::string& key() const noexcept { return key_; }

private:
    friend class FillingKeys;
    CacheFillGuard(std::shared_ptr<FillingKeys> keys, std::string key) noexcept
        : keys_(std::move(keys)), key_(std::move(key)) {}
    std::shared_ptr<FillingKeys> keys_;
    std::string key_;
};

class FillingKeys : public std::enable_shared_from_this<FillingKeys> {
public:
    static std::shared_ptr<FillingKeys> create() {
        return std::shared_ptr<FillingKeys>(new FillingKeys());
    }
    // The guard of a fill of `key`, or nothing when one is already under way.
    std::optional<CacheFillGuard> try_start(std::string_view key);
    bool contains(std::string_view key) const;

private:
    friend class CacheFillGuard;
    FillingKeys() = default;
    void finish(const std::string& key) noexcept;
    mutable std::mutex mutex_;
    std::unordered_set<std::string> keys_;
};

} // namespace tarnwick::transcode
