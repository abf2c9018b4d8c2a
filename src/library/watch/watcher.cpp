#include "library/watch/watcher.hpp"

#include "library/scan/scan_scope.hpp"
#include "util/logging.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarnwick::library::watch {
namespace {

// What wakes the loop: filled from the notifier's thread, the thread announcing a library
// change and the stop request; read by the loop under the same mutex.
struct Wakeups {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<NotifierItem> items;
    bool library_changed = false;
};

// A later time, saturating instead of running past the clock's end.
MonoClock::time_point later(MonoClock::time_point from, MonoClock::duration by) {
    return from > MonoClock::time_point::max() - by ? MonoClock::time_point::max() : from + by;
}

// Keeps the watcher's hook on the library-change signal for as long as the loop runs.
class ChangeHook {
public:
    ChangeHook(scan::ScannerHandle& scanner, std::shared_ptr<Wakeups> wakeups)
        : scanner_(scanner), id_(scanner.add_library_change_hook([wakeups] {
              {
                  std::lock_guard lock(wakeups->mutex);
                  wakeups->library_changed = true;
              }
              wakeups->ready.notify_one();
          })) {}
    ~ChangeHook() { scanner_.remove_library_change_hook(id_); }
    ChangeHook(const ChangeHook&) = delete;
    ChangeHook& operator=(const ChangeHook&) = delete;

private:
    scan::ScannerHandle& scanner_;
    std::uint64_t id_;
};

enum class Source { Refresh, Change, Item, Settle };

} // namespace

void note_item(const NotifierItem& item, const WatchSets& sets, PendingChangeSet& pending,
               MonoClock::time_point now) {
    if (!item.ok) {
        for (const auto& path : item.paths) {
            if (const auto library = deepest_library_for_path(sets.watched, path)) {
                pending.note_whole_library_change(*library, now);
            }
        }
        util::log_debug(log_target, "the file system watcher reported an error",
                        {{"error", item.error}});
        return;
    }
    if (item.rescan) {
        for (const auto& [id, library] : sets.watched) {
            pending.note_whole_library_change(id, now);
        }
        return;
    }
    if (item.kind == ChangeKind::Access) {
        return;
    }
    for (const auto& path : item.paths) {
        const auto library = deepest_library_for_path(sets.watched, path);
        if (!library) {
            continue;
        }
        if (sets.scoped.contains(*library)) {
            if (auto folder = changed_folder(sets.watched.at(*library).root_path, path)) {
                pending.note_pending_change(*library, std::move(*folder), now);
                continue;
            }
        }
        pending.note_whole_library_change(*library, now);
    }
}

void flush_due(scan::ScannerHandle& scanner, const WatchSets& sets, PendingChangeSet& pending,
               MonoClock::time_point now) {
    auto due = pending.take_due(
        now, [&scanner](const util::Uuid& id) { return scan::has_scan_in_flight(scanner, id); });
    std::sort(due.begin(), due.end(), [](const DueChange& a, const DueChange& b) {
        return id_less(a.library_id, b.library_id);
    });
    for (const auto& change : due) {
        const auto found = sets.watched.find(change.library_id);
        if (found == sets.watched.end()) {
            continue; // its watch was dropped meanwhile
        }
        try {
            std::optional<std::vector<std::string>> scope;
            if (change.folders) {
                scope = scan::scan_scope(*change.folders);
            }
            if (scope) {
                scan::queue_scoped_scan(scanner, found->second, *scope);
            } else {
                scan::queue_scan(scanner, found->second, "watch", std::nullopt);
            }
        } catch (const std::exception& error) {
            util::log_warn(
                log_target, "could not queue a scan for a watched change",
                {{"library_id", change.library_id.to_string()}, {"error", error.what()}});
            if (change.folders) {
                for (const auto& folder : *change.folders) {
                    pending.note_pending_change(change.library_id, folder, now);
                }
            } else {
                pending.note_whole_library_change(change.library_id, now);
            }
        }
    }
}

void run_watcher(std::stop_token stop, std::shared_ptr<scan::ScannerHandle> scanner,
                 MonoClock::duration quiet_delay) {
    auto wakeups = std::make_shared<Wakeups>();
    std::unique_ptr<InotifyNotifier> notifier;
    try {
        notifier = std::make_unique<InotifyNotifier>([wakeups](NotifierItem item) {
            {
                std::lock_guard lock(wakeups->mutex);
                wakeups->items.push_back(std::move(item));
            }
            wakeups->ready.notify_one();
        });
    } catch (const std::exception& error) {
        util::log_warn(log_target,
                       "the file system watcher could not start; libraries are scanned on the "
                       "interval only",
                       {{"error", error.what()}});
        return;
    }
    WatchSets sets;
    PendingChangeSet pending(quiet_delay);
    ChangeHook hook(*scanner, wakeups); // a change announced before this point is not one
    const std::stop_callback on_stop(stop, [wakeups] {
        std::lock_guard lock(wakeups->mutex);
        wakeups->ready.notify_one();
    });

    auto refresh_due = MonoClock::now();
    auto settle_due = refresh_due;
    std::size_t turn = 0; // where the search for a ready source starts: a fair rotation
    for (;;) {
        Source source{};
        NotifierItem item;
        {
            std::unique_lock lock(wakeups->mutex);
            for (;;) {
                if (stop.stop_requested()) {
                    return; // the notifier, its watches and the pending changes go with us
                }
                const auto now = MonoClock::now();
                const bool ready[4] = {now >= refresh_due, wakeups->library_changed,
                                       !wakeups->items.empty(), now >= settle_due};
                std::optional<Source> chosen;
                for (std::size_t i = 0; i < 4 && !chosen; ++i) {
                    const std::size_t index = (turn + i) % 4;
                    if (ready[index]) {
                        chosen = static_cast<Source>(index);
                    }
                }
                if (chosen) {
                    source = *chosen;
                    turn = (static_cast<std::size_t>(source) + 1) % 4;
                    break;
                }
                wakeups->ready.wait_until(lock, std::min(refresh_due, settle_due));
            }
            if (source == Source::Change) {
                wakeups->library_changed = false;
            } else if (source == Source::Item) {
                item = std::move(wakeups->items.front());
                wakeups->items.pop_front();
            }
        }
        const auto now = MonoClock::now();
        switch (source) {
        case Source::Refresh:
            refresh_due = later(refresh_due, refresh_period); // missed ticks are caught up
            refresh_watches(scanner->db(), *notifier, sets);
            break;
        case Source::Change:
            refresh_watches(scanner->db(), *notifier, sets);
            break;
        case Source::Item:
            note_item(item, sets, pending, now);
            break;
        case Source::Settle:
            settle_due = later(now, quiet_delay); // the next period starts from this tick
            flush_due(*scanner, sets, pending, now);
            break;
        }
    }
}

} // namespace tarnwick::library::watch
