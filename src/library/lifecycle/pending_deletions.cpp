#include "library/lifecycle/pending_deletions.hpp"

#include <string>
#include <utility>
#include <vector>

#include "catalog/read_support.hpp"
#include "library/lifecycle/library_deletion.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "library/scan/scanner.hpp"
#include "services/accounts/accounts.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "util/logging.hpp"
#include "util/ticker.hpp"
#include "util/uuid.hpp"

namespace tarnwick::library::lifecycle::pending_deletions {

namespace purge = library::lifecycle;

std::size_t finish_pending(const services::AppState& state, std::stop_token stop) {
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
        util::logging::warn(log_target, "could not read the pending deletions",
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
            if (lock && purge::finish_pending_purge(state, library)) {
                ++finished;
                util::logging::info(log_target, "an interrupted purge was finished",
                                    {{"library", library.to_string()}});
            }
        } catch (const std::exception& error) {
            util::logging::warn(log_target, "could not finish an interrupted purge",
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
                done = services::accounts::account_removal::finish_account_deletion(*state.db,
                                                                                    subject);
            } else if (const auto library = util::Uuid::parse_any(subject);
                       library && state.scanner) {
                done = library_lifecycle::finish_library_deletion(state, *library);
            }
            if (done) {
                ++finished;
                util::logging::info(log_target, "an interrupted deletion was finished",
                                    {{"kind", kind}, {"id", subject}});
            }
        } catch (const std::exception& error) {
            util::logging::warn(log_target, "could not finish an interrupted deletion",
                                {{"kind", kind}, {"id", subject}, {"error", error.what()}});
        }
    }
    return finished;
}

void run_task(std::stop_token stop, services::AppState state) {
    util::run_every(stop, finish_period, [&] { finish_pending(state, stop); });
}

} // namespace tarnwick::library::lifecycle::pending_deletions
