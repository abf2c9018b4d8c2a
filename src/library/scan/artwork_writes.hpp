#pragma once

#include "core/artwork.hpp"
#include "util/worker_pool.hpp"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick::library::scan {

// The covers a scan's extraction finds new, written by threads of their own: each durable
// write waits for two flushes of the disk, which on few cores left an extraction worker's core
// idle for most of a new album's first file. A cover is written once however many files name it
// while its write is on the way; the batch writer waits for a cover's write before it records a
// track with it, so that no committed row names a file that is not there whole.
//
// The covers waiting for a writer hold their bytes, and a folder cover may be 64 MiB: a worker
// that would take the waiting bytes past `max_pending_bytes` waits for writes to finish first
// (one cover larger than the bound still goes, alone). The writers never wait on the workers,
// so the wait always ends; the pool that runs the workers must end before this object does.
class ArtworkWrites final : public core::artwork::StoreDeferral {
public:
    // Writes one cover; `core::artwork::store_now` unless a test gives its own.
    using Store = std::function<bool(const std::filesystem::path& target, std::string_view bytes,
                                     const std::filesystem::path& artwork_dir,
                                     std::string_view failure_message)>;

    static constexpr std::size_t default_max_pending_bytes = 128ull * 1024 * 1024;

    ArtworkWrites(std::filesystem::path artwork_dir, std::size_t files,
                  std::size_t max_pending_bytes = default_max_pending_bytes, Store store = {});
    ~ArtworkWrites() override;
    ArtworkWrites(const ArtworkWrites&) = delete;
    ArtworkWrites& operator=(const ArtworkWrites&) = delete;

    void defer(std::filesystem::path target, std::string bytes,
               std::string failure_message) override;

    // Whether the cover at `target` is there: waits for its write when this scan wrote it; true
    // when it did not (the extraction found the file there).
    bool written(const std::filesystem::path& target) const;

    // Whether `written` would answer at once: the write of the cover at `target` has ended, or
    // this scan never had it to write.
    bool settled(const std::filesystem::path& target) const;

    const std::filesystem::path& artwork_dir() const noexcept { return artwork_dir_; }

    // The bytes of covers handed over and not yet written.
    std::size_t pending_bytes() const;

private:
    // Threads that wait on the disk, not on a core: the disk takes their flushes together, and
    // with four a new album's cover came every few milliseconds on few cores but took tens of
    // milliseconds to write, so the writer waited on them for about a second in ten thousand files.
    static constexpr std::size_t writers = 16;
    std::filesystem::path artwork_dir_;
    std::size_t max_pending_bytes_;
    Store store_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    std::size_t pending_bytes_ = 0;
    std::unordered_map<std::string, std::shared_future<bool>> writes_;
    util::WorkerPool pool_;
};

} // namespace tarnwick::library::scan
