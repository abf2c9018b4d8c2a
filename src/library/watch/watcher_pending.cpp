#include "library/watch/watcher_pending.hpp"

#include <limits>

namespace tarnwick::library::watch {
namespace {

constexpr std::int64_t longest_wait_factor = 30;

MonoClock::duration times_saturating(MonoClock::duration value, std::int64_t factor) {
    const auto max = MonoClock::duration::max();
    if (value.count() > max.count() / factor) {
        return max;
    }
    return value * factor;
}

// now - then, or zero when `then` lies after `now`.
MonoClock::duration elapsed(MonoClock::time_point now, MonoClock::time_point then) {
    return then >= now ? MonoClock::duration::zero() : now - then;
}

} // namespace

MonoClock::duration seconds_saturating(std::uint64_t seconds) {
    using Rep = MonoClock::duration::rep;
    constexpr auto per_second =
        static_cast<std::uint64_t>(MonoClock::duration(std::chrono::seconds(1)).count());
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Rep>::max());
    if (seconds > max / per_second) {
        return MonoClock::duration::max();
    }
    return MonoClock::duration(static_cast<Rep>(seconds * per_second));
}

PendingChangeSet::PendingChangeSet(MonoClock::duration quiet_delay)
    : quiet_delay_(quiet_delay), longest_wait_(times_saturating(quiet_delay, longest_wait_factor)) {
}

void PendingChangeSet::note_pending_change(const util::Uuid& library_id, std::string folder,
                                           MonoClock::time_point now) {
    auto [entry, created] = entries_.try_emplace(library_id);
    auto& change = entry->second;
    if (created) {
        change.folders.emplace();
        change.first_noted = now;
    }
    change.last_noted = now;
    if (!change.folders) {
        return; // already the whole library
    }
    change.folders->insert(std::move(folder));
    if (change.folders->size() > pending_folder_limit) {
        change.folders.reset();
    }
}

void PendingChangeSet::note_whole_library_change(const util::Uuid& library_id,
                                                 MonoClock::time_point now) {
    auto [entry, created] = entries_.try_emplace(library_id);
    auto& change = entry->second;
    if (created) {
        change.first_noted = now;
    }
    change.last_noted = now;
    change.folders.reset();
}

std::vector<DueChange>
PendingChangeSet::take_due(MonoClock::time_point now,
                           const std::function<bool(const util::Uuid&)>& in_flight) {
    std::vector<DueChange> due;
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        const auto& change = entry->second;
        const bool is_due = elapsed(now, change.last_noted) >= quiet_delay_ ||
                            elapsed(now, change.first_noted) >= longest_wait_;
        if (!is_due || in_flight(entry->first)) {
            ++entry;
            continue;
        }
        DueChange taken{entry->first, std::nullopt};
        if (change.folders) {
            taken.folders.emplace(change.folders->begin(), change.folders->end());
        }
        due.push_back(std::move(taken));
        entry = entries_.erase(entry);
    }
    return due;
}

const PendingChange* PendingChangeSet::find(const util::Uuid& library_id) const {
    const auto found = entries_.find(library_id);
    return found == entries_.end() ? nullptr : &found->second;
}

} // namespace tarnwick::library::watch
