#pragma once

// The watcher's memory of what changed on disk and has not been scanned yet: per library a set
// of changed folders (relative to its root) or the whole library, with the times of the first
// and the latest change. A library's changes are handed over once it has been quiet for the
// quiet delay, or once it has waited thirty times that under constant change. Owned and used
// by the watcher's thread alone; it never reads a clock itself.

#include "util/uuid.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick::library::watch {

using MonoClock = std::chrono::steady_clock;

// More distinct folders than this make the change one of the whole library.
inline constexpr std::size_t pending_folder_limit = 64;

struct PendingChange {
    std::optional<std::set<std::string>> folders; // none: the whole library
    MonoClock::time_point first_noted;
    MonoClock::time_point last_noted;
};

// A change taken out for scanning: its folders in byte order, or none for the whole library.
struct DueChange {
    util::Uuid library_id;
    std::optional<std::vector<std::string>> folders;
};

class PendingChangeSet {
public:
    explicit PendingChangeSet(MonoClock::duration quiet_delay);

    void note_pending_change(const util::Uuid& library_id, std::string folder,
                             MonoClock::time_point now);
    void note_whole_library_change(const util::Uuid& library_id, MonoClock::time_point now);

    // Removes and returns the entries that are due (quiet for the delay, or waited the longest
    // wait), except those of libraries `in_flight` answers true for: they stay as they are.
    std::vector<DueChange> take_due(MonoClock::time_point now,
                                    const std::function<bool(const util::Uuid&)>& in_flight);

    const PendingChange* find(const util::Uuid& library_id) const;
    std::size_t size() const noexcept { return entries_.size(); }
    MonoClock::duration quiet_delay() const noexcept { return quiet_delay_; }
    MonoClock::duration longest_wait() const noexcept { return longest_wait_; }

private:
    std::unordered_map<util::Uuid, PendingChange, util::UuidHash> entries_;
    MonoClock::duration quiet_delay_;
    MonoClock::duration longest_wait_;
};

// Whole seconds as a monotonic duration, saturating at the largest one.
MonoClock::duration seconds_saturating(std::uint64_t seconds);

} // namespace tarnwick::library::watch
