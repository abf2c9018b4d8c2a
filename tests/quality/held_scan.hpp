#pragma once

#include "library/scan/scanner.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tarnwick::quality::testing {

// A file examiner for a scanner that holds every file it is given until `release()`, then fails
// it as not audio: the scan stays in flight for as long as a test needs it to. It must outlive
// the scanner it is installed in.
class HeldScan {
public:
    void install(library::scan::ScannerHandle& scanner) {
        scanner.set_file_examiner([this](const std::filesystem::path&, const std::filesystem::path&,
                                         const std::optional<library::extract::KnownTrack>&,
                                         bool) -> library::extract::FileOutcome {
            std::unique_lock lock(mutex_);
            released_cv_.wait(lock, [&] { return released_; });
            throw std::runtime_error("not audio");
        });
    }

    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

} // namespace tarnwick::quality::testing
