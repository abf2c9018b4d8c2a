// tw-lifecycle: runs the library lifecycle services on a stopped server's data folder, under the
// data-folder lock a server takes (so it refuses while a server runs there).
//
//   tw-lifecycle sweep --data-dir DIR --now MS [--retention-days N] [--grace-hours H]
//       one tick of the retention sweep with the given clock (defaults: no retention, 168 h)
//   tw-lifecycle edit --data-dir DIR --actor ID --library ID [--name T] [--path P]
//                     [--follow-links true|false] [--watch true|false] [--uploads true|false]
//       the library edit with administrative authority; prints the queued scan id, or the error
//       kind ("Invalid", "Conflict", ...) on standard error with exit status 1
//
// The identity rules come from TARNWICK_PID_ALBUM, TARNWICK_PID_TRACK and TARNWICK_PID_ARTIST.

#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "app/data_dir_lock.hpp"
#include "data_database.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "library/lifecycle/retention.hpp"
#include "library/scan/scanner.hpp"
#include "state/app_state.hpp"
#include "storage/database.hpp"
#include "storage/sync/sync_signals.hpp"

namespace {

using namespace tarnwick;

std::optional<bool> flag(const std::map<std::string, std::string>& options,
                         const std::string& name) {
    const auto found = options.find(name);
    if (found == options.end()) {
        return std::nullopt;
    }
    if (found->second != "true" && found->second != "false") {
        throw std::runtime_error("--" + name + " takes true or false");
    }
    return found->second == "true";
}

std::string required(const std::map<std::string, std::string>& options, const std::string& name) {
    const auto found = options.find(name);
    if (found == options.end()) {
        throw std::runtime_error("--" + name + " is required");
    }
    return found->second;
}

util::Uuid uuid_of(const std::string& text) {
    const auto id = util::Uuid::parse(text);
    if (!id) {
        throw std::runtime_error("not a UUID: " + text);
    }
    return *id;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tw-lifecycle sweep|edit --data-dir DIR ...\n";
        return 2;
    }
    const std::string command = argv[1];
    std::map<std::string, std::string> options;
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0) {
            std::cerr << "tw-lifecycle: unexpected argument " << name << "\n";
            return 2;
        }
        options[name.substr(2)] = argv[i + 1];
    }
    try {
        const std::filesystem::path data_dir = required(options, "data-dir");
        const auto lock = app::DataDirLock::serving(data_dir);
        auto db = tools::open_data_database(data_dir);

        state::AppState state;
        state.db = db;
        state.scanner = std::make_shared<library::scan::ScannerHandle>(db, data_dir / "artwork", 1);
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        state.services = std::make_shared<services::DomainServices>();
        state.services->canvas_dir = data_dir / "canvas";

        if (command == "sweep") {
            const std::int64_t now = std::stoll(required(options, "now"));
            const auto days =
                options.contains("retention-days") ? std::stoll(options["retention-days"]) : 0;
            const auto hours =
                options.contains("grace-hours") ? std::stoll(options["grace-hours"]) : 168;
            std::optional<services::Millis> retention;
            if (days > 0) {
                retention = std::chrono::duration_cast<services::Millis>(std::chrono::days(days));
            }
            library::lifecycle::sweep_once(
                state, retention,
                std::chrono::duration_cast<services::Millis>(std::chrono::hours(hours)), now);
            return 0;
        }
        if (command == "edit") {
            library::lifecycle::LibraryUpdate update;
            if (options.contains("name")) {
                update.name = options["name"];
            }
            if (options.contains("path")) {
                update.path = options["path"];
            }
            update.follow_links = flag(options, "follow-links");
            update.watch = flag(options, "watch");
            update.accepts_uploads = flag(options, "uploads");
            try {
                const auto updated = library::lifecycle::edit_library(
                    state, uuid_of(required(options, "actor")),
                    uuid_of(required(options, "library")), update, true);
                // A queued scan runs in this process: wait for it so the folder is left settled.
                state.scanner->wait_idle_until(std::chrono::steady_clock::now() +
                                               std::chrono::minutes(10));
                std::cout << (updated.scan_id ? updated.scan_id->to_string() : "null") << "\n";
                return 0;
            } catch (const util::ServiceError& error) {
                std::cerr << kind_name(error.kind()) << "\n";
                return 1;
            }
        }
        std::cerr << "tw-lifecycle: unknown command " << command << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "tw-lifecycle: " << error.what() << "\n";
        return 1;
    }
}
