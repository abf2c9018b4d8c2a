#include "library/lifecycle/pending_deletions.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/read_support.hpp"
#include "library/lifecycle/library_deletion.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/scan/scanner.hpp"
#include "services/accounts/accounts.hpp"
#include "services/server/update_check.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/logging.hpp"
#include "util/uuid.hpp"

namespace tarnwick::library::lifecycle {

std::size_t finish_pending(const library::LibraryState& state, std::stop_token stop) {
    std::vector<std::pair<std::string, std::string>> pending;
    std::vector<util::Uuid> purges;
    try {
        catalog::guarded([&] {
            auto conn = state.db->acquire();
            auto stmt = conn->cached(
                "SELECT kind, subject_id FROM pending_deletion ORDER BY started_at, kind, "
                "subject_id");
            for (storage::Row row : stmt.rows()) {
                pending.emplace_back(std::string(row.text(0)), std::string(row.text(1)));
            }
            auto purge_rows =
                conn->cached("SELECT library_id FROM pending_purge ORDER BY purged_at, library_id");
            for (storage::Row row : purge_rows.rows()) {
                purges.push_back(storage::decode_uuid(row.text(0)));
            }
        });
    } catch (const std::exception& error) {
        util::log_warn(pending_deletions_log_target, "could not read the pending deletions",
                       {{"error", error.what()}});
        return 0;
    }
    std::size_t finished = 0;
    for (const auto& library : purges) {
        if (stop.stop_requested() || !state.scanner) {
            break;
        }
        try {
            auto lock = state.scanner->try_library_lock(library);
            if (lock && finish_pending_purge(state, library)) {
                ++finished;
                util::log_info(pending_deletions_log_target, "an interrupted purge was finished",
                               {{"library", library.to_string()}});
            }
        } catch (const std::exception& error) {
            util::log_warn(pending_deletions_log_target, "could not finish an interrupted purge",
                           {{"library", library.to_string()}, {"error", error.what()}});
        }
    }
    for (const auto& [kind, subject] : pending) {
        if (stop.stop_requested()) {
            break;
        }
        try {
            bool done = false;
            if (kind == "account") {
                // In slices, so that a stop waits for one slice at most, never the whole account.
                std::optional<bool> landed;
                while (!landed && !stop.stop_requested()) {
                    landed = services::accounts::finish_account_deletion_before(
                        *state.db, subject, std::chrono::steady_clock::now() + stop_slice);
                }
                done = landed.value_or(false);
            } else if (const auto library = util::Uuid::parse_any(subject);
                       library && state.scanner) {
                std::optional<bool> landed;
                while (!landed && !stop.stop_requested()) {
                    landed = finish_library_deletion_before(
                        state, *library, std::chrono::steady_clock::now() + stop_slice);
                }
                done = landed.value_or(false);
            }
            if (done) {
                ++finished;
                util::log_info(pending_deletions_log_target, "an interrupted deletion was finished",
                               {{"kind", kind}, {"id", subject}});
            }
        } catch (const std::exception& error) {
            util::log_warn(pending_deletions_log_target, "could not finish an interrupted deletion",
                           {{"kind", kind}, {"id", subject}, {"error", error.what()}});
        }
    }
    return finished;
}

namespace {

// One per process, as the task is: a wake meant for another server's task in the same process
// (tests) costs that task one pass and nothing else.
services::server::WakeSignal& wake_signal() {
    static services::server::WakeSignal signal;
    return signal;
}

} // namespace

std::chrono::steady_clock::time_point
answer_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    const auto now = std::chrono::steady_clock::now();
    auto until = now + answer_within;
    if (deadline) {
        until = std::min(until, *deadline - (*deadline - now) / 2);
    }
    return until;
}

void wake_pending_deletions() {
    wake_signal().notify();
}

void run_pending_deletions(std::stop_token stop, library::LibraryState state) {
    finish_pending(state, stop);
    auto next = std::chrono::steady_clock::now() + finish_period;
    while (!stop.stop_requested()) {
        // A request that left its deletion here wakes the task at once; otherwise once a period.
        const bool woken = wake_signal().wait_until(stop, next);
        if (stop.stop_requested()) {
            return;
        }
        finish_pending(state, stop);
        if (!woken) {
            next += finish_period;
        }
    }
}

} // namespace tarnwick::library::lifecycle
