#include "library/uploads/uploads_sweep.hpp"

#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/service_error.hpp"
#include "util/ticker.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::library::uploads {

namespace {

struct Expired {
    std::string id;
    std::string library_id;
    std::string declared_hash;
    std::string extension;
    std::filesystem::path root;
};

void warn_kept(std::string_view message, std::string_view error, const util::Uuid& session,
               std::string_view file) {
    util::log_warn(sweep_target, message,
                   {{"error", error}, {"session", session.to_string()}, {"file", file}});
}

// Whether a catalogued track of the library has the path, or another session of the library
// declares the same hash: then the committed file is somebody's and stays.
bool claimed(const services::ServiceState& state, const Expired& row, const std::string& relative) {
    return storage::service_call([&] {
        auto conn = state.db->acquire();
        auto stmt = conn->cached(
            "SELECT EXISTS(SELECT 1 FROM track WHERE library_id = ? AND relative_path = ?) OR "
            "EXISTS(SELECT 1 FROM upload_session WHERE library_id = ? AND declared_hash = ? AND "
            "id <> ?)");
        stmt.bind(1, row.library_id)
            .bind(2, relative)
            .bind(3, row.library_id)
            .bind(4, row.declared_hash)
            .bind(5, row.id);
        return stmt.scalar_int().value_or(0) != 0;
    });
}

// Clears the session's stuck committed file unless it is claimed; false keeps the session.
bool clear_stuck_file(const services::ServiceState& state, const Expired& row,
                      const util::Uuid& session) {
    const std::string relative = managed_relative_path(row.declared_hash, row.extension);
    const std::string name = committed_name(row.declared_hash, row.extension);
    constexpr std::string_view cannot_tell =
        "cannot tell whether a stuck file is there; keeping the session so the sweep retries";
    std::optional<ManagedFolder> folder;
    try {
        folder.emplace(ManagedFolder::open(row.root, false));
    } catch (const FolderError& e) {
        if (e.failure.code == ENOENT) {
            return true; // no root or no managed folder: nothing is stuck there
        }
        warn_kept(cannot_tell, e.failure.text, session, relative);
        return false;
    }
    Entry entry = Entry::Missing;
    try {
        entry = entry_at(*folder, name);
    } catch (const FolderError& e) {
        warn_kept(cannot_tell, e.failure.text, session, relative);
        return false;
    }
    if (entry == Entry::Missing || claimed(state, row, relative)) {
        return true;
    }
    if (::unlinkat(folder->fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
        warn_kept("cannot remove a stuck file; keeping the session so the sweep retries",
                  util::os_error_text(errno), session, relative);
        return false;
    }
    return true;
}

std::vector<Expired> expired_sessions(const services::ServiceState& state, std::int64_t now) {
    return storage::service_call([&] {
        std::vector<Expired> rows;
        auto conn = state.db->acquire();
        auto stmt = conn->cached("SELECT s.id, s.library_id, s.declared_hash, s.extension, "
                                 "l.root_path FROM upload_session s JOIN library l ON l.id = "
                                 "s.library_id WHERE s.expires_at <= ?");
        stmt.bind(1, now);
        for (storage::Row row : stmt.rows()) {
            rows.push_back(
                Expired{storage::col_text(row, "id"), storage::col_text(row, "library_id"),
                        storage::col_text(row, "declared_hash"),
                        storage::col_text(row, "extension"), storage::col_path(row, "root_path")});
        }
        return rows;
    });
}

} // namespace

void sweep_expired_sessions(const services::ServiceState& state, std::int64_t now,
                            const Deadline& deadline, const std::stop_token& stop) {
    const auto rows = expired_sessions(state, now);
    for (const auto& row : rows) {
        if (stop.stop_requested()) {
            return;
        }
        const util::Uuid session =
            storage::service_call([&] { return storage::decode_uuid(row.id); });
        const auto lease = session_lock(state, session);
        auto guard = hold(lease, deadline);
        if (!clear_stuck_file(state, row, session) || !remove_staging_file(session, row.root)) {
            continue; // kept: its row, quota and slot stay for the next pass
        }
        storage::service_call([&] {
            auto write = storage::write_lock(*state.db, deadline);
            auto conn = state.db->acquire(deadline);
            auto stmt = conn->cached("DELETE FROM upload_session WHERE id = ? AND expires_at <= ?");
            stmt.bind(1, session.to_string()).bind(2, now);
            stmt.run();
        });
    }
}

void sweep_once(const services::ServiceState& state, const std::stop_token& stop) {
    try {
        sweep_expired_sessions(state, util::now_millis(), std::nullopt, stop);
    } catch (const std::exception& e) {
        util::log_warn(sweep_target, "could not sweep expired upload sessions",
                       {{"error", std::string_view(e.what())}});
    }
}

void remove_orphaned_staging_files(const services::ServiceState& state, std::int64_t now,
                                   std::int64_t age_ms, const std::stop_token& stop) {
    std::vector<std::filesystem::path> roots;
    try {
        auto conn = state.db->acquire();
        auto stmt = conn->cached("SELECT root_path FROM library");
        for (storage::Row row : stmt.rows()) {
            roots.push_back(storage::col_path(row, "root_path"));
        }
    } catch (const std::exception& e) {
        util::log_warn(sweep_target, "could not sweep expired upload sessions",
                       {{"error", std::string_view(e.what())}});
        return;
    }
    constexpr std::size_t name_length = 36 + 5;
    for (const auto& root : roots) {
        if (stop.stop_requested()) {
            return;
        }
        std::optional<ManagedFolder> folder;
        try {
            folder.emplace(ManagedFolder::open(root, false));
        } catch (const FolderError&) {
            continue; // no managed folder there (or none that is a real folder): nothing of ours
        }
        // The listing reads through a descriptor of its own, so the folder's stays for unlinkat.
        const int listing_fd = ::dup(folder->fd());
        if (listing_fd < 0) {
            continue;
        }
        DIR* listing = ::fdopendir(listing_fd);
        if (listing == nullptr) {
            ::close(listing_fd);
            continue;
        }
        std::vector<std::string> candidates;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name(entry->d_name);
            if (name.size() != name_length || !name.ends_with(".part")) {
                continue;
            }
            const auto id = util::Uuid::parse(name.substr(0, 36));
            if (!id || id->to_string() != name.substr(0, 36)) {
                continue;
            }
            struct stat info {};
            if (::fstatat(folder->fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode)) {
                continue;
            }
            const std::int64_t written = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 +
                                         info.st_mtim.tv_nsec / 1000000;
            if (written >= now - age_ms) {
                continue;
            }
            candidates.emplace_back(name);
        }
        ::closedir(listing);
        for (const auto& name : candidates) {
            bool rowed = true;
            try {
                auto conn = state.db->acquire();
                auto stmt = conn->cached("SELECT COUNT(*) FROM upload_session WHERE id = ?");
                stmt.bind(1, std::string_view(name).substr(0, 36));
                rowed = stmt.scalar_int().value_or(1) != 0;
            } catch (const std::exception& e) {
                util::log_warn(sweep_target, "could not sweep expired upload sessions",
                               {{"error", std::string_view(e.what())}});
                return;
            }
            if (!rowed && ::unlinkat(folder->fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
                util::log_warn(sweep_target, "cannot remove a staging file no session names",
                               {{"error", util::os_error_text(errno)}, {"file", name}});
            }
        }
    }
}

void sweep_task(std::stop_token stop, const services::ServiceState& state) {
    const auto period = state.services->uploads.session_ttl.as_chrono();
    const std::int64_t lifetime = state.services->uploads.session_ttl.as_millis();
    util::run_every(stop, period, [&] {
        sweep_once(state, stop);
        remove_orphaned_staging_files(state, util::now_millis(), lifetime, stop);
    });
}

} // namespace tarnwick::library::uploads
