#pragma once

// The file-system watcher: between the periodic scans it follows the disk. A change under a
// watched library root becomes a pending change of that library (its changed folders, or the
// whole library); once the library has been quiet for the delay, one scan with the trigger
// "watch" is queued, limited to the changed folders where that is possible.
//
// One loop on the thread serve's task list gives it, waiting on one condition for four
// sources: the notifier's queue, the library-change signal, the refresh timer (every 300 s,
// missed ticks caught up) and the settle timer (every quiet delay, restarted from a late tick);
// both timers fire at once on entry. The notifier's thread belongs to the watcher and only
// turns events into queued items. On stop the notifier is stopped and joined, every watch goes
// with it and pending changes are dropped; scans already started belong to the scanner.

#include "library/scan/scanner.hpp"
#include "library/watch/notifier.hpp"
#include "library/watch/watcher_pending.hpp"
#include "library/watch/watcher_watches.hpp"

#include <chrono>
#include <memory>
#include <stop_token>

namespace tarnwick::library::watch {

inline constexpr std::chrono::seconds refresh_period{300};

// Files one notifier item into the pending set (`now` is when the item was taken).
void note_item(const NotifierItem& item, const WatchSets& sets, PendingChangeSet& pending,
               MonoClock::time_point now);

// Takes the due changes (none of a library with a scan in flight) and queues their scans in
// library id order; a change whose scan cannot be queued is filed again with `now`.
void flush_due(scan::ScannerHandle& scanner, const WatchSets& sets, PendingChangeSet& pending,
               MonoClock::time_point now);

// The watcher task: returns when `stop` is requested, or at once when the notifier cannot
// start (logged).
void run_watcher(std::stop_token stop, std::shared_ptr<scan::ScannerHandle> scanner,
                 MonoClock::duration quiet_delay);

} // namespace tarnwick::library::watch
