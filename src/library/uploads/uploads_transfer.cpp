#include "library/uploads/uploads_transfer.hpp"

#include "catalog/apply.hpp"
#include "catalog/credits.hpp"
#include "catalog/derivations.hpp"
#include "catalog/identity.hpp"
#include "core/error.hpp"
#include "core/hashing.hpp"
#include "library/scan/scanner.hpp"
#include "library/uploads/uploads_negotiate.hpp"
#include "storage/database.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/service_error.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::library::uploads {

namespace {

std::atomic<FileStepFault> file_step_fault{nullptr};

int injected(FileStep step) {
    const auto fault = file_step_fault.load();
    return fault ? fault(step) : 0;
}

storage::rows::UploadSessionState answer(const util::Uuid& session_id, const TransferSession& s,
                                         std::int64_t chunk_bytes) {
    return storage::rows::UploadSessionState{session_id, s.next_chunk, s.received_bytes,
                                             chunk_bytes, s.expires_at};
}

// Opens a file of the managed folder for reading, refusing a link, a FIFO or anything else that
// is not a regular file; -1 with errno set otherwise.
int open_regular(const ManagedFolder& folder, const std::string& name) {
    int fd = -1;
    do {
        fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int code = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = code;
        return -1;
    }
    return fd;
}

// The staging file for writing, made when absent (the folder is then synced so that its entry
// survives a crash), never truncated and not in append mode.
core::UniqueFd open_staging_for_writing(const ManagedFolder& folder, const std::string& name) {
    const auto fail = [](int code) {
        util::log_error(transfer_target, "cannot open a staging file",
                        {{"error", util::os_error_text(code)}});
        return util::ServiceError::storage();
    };
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool created = true;
    int fd = -1;
    do {
        fd = ::openat(folder.fd(), name.c_str(), flags | O_CREAT | O_EXCL, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        do {
            fd = ::openat(folder.fd(), name.c_str(), flags);
        } while (fd < 0 && errno == EINTR);
    }
    if (fd < 0) {
        throw fail(errno);
    }
    core::UniqueFd file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw fail(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        throw fail(EINVAL);
    }
    if (created) {
        try {
            folder.sync();
        } catch (const FolderError&) {
            throw util::ServiceError::unavailable();
        }
    }
    return file;
}

// Writes one chunk at its offset and syncs it. A failure is logged with the session, the offset
// and the system's own words (a full disk, a read-only folder), since the answer cannot say them.
void write_at(int fd, const util::Content& bytes, std::int64_t offset,
              const util::Uuid& session_id) {
    const auto fail = [&](int code) {
        util::log_warn(transfer_target, "an upload chunk could not be written",
                       {{"session_id", session_id.to_string()},
                        {"offset", offset},
                        {"error", util::os_error_text(code)}});
        return util::ServiceError::storage();
    };
    try {
        bytes.write_at(fd, offset);
    } catch (const core::IoError& e) {
        throw fail(e.code() != 0 ? e.code() : EIO);
    }
    if (::fsync(fd) != 0) {
        throw fail(errno);
    }
}

std::optional<std::string> track_at(storage::Connection& tx, const std::string& library,
                                    const std::string& relative) {
    auto stmt = tx.cached("SELECT id FROM track WHERE library_id = ? AND relative_path = ?");
    stmt.bind(1, library).bind(2, relative);
    return stmt.scalar_text();
}

} // namespace

void set_file_step_fault(FileStepFault fault) noexcept {
    file_step_fault.store(fault);
}

TransferSession load_session(const services::ServiceState& state, const util::Uuid& session_id,
                             const util::Uuid& user_id, std::int64_t now,
                             const Deadline& deadline) {
    return storage::service_call([&] {
        auto conn = state.db->acquire(deadline);
        auto stmt = conn->cached(
            "SELECT s.library_id, s.declared_hash, s.declared_size, s.extension, s.next_chunk, "
            "s.received_bytes, s.expires_at, l.root_path, l.accepts_uploads, m.role FROM "
            "upload_session s JOIN library l ON l.id = s.library_id JOIN library_member m ON "
            "m.library_id = s.library_id AND m.user_id = s.user_id WHERE s.id = ? AND s.user_id "
            "= ?");
        stmt.bind(1, session_id.to_string()).bind(2, user_id.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::not_found();
        }
        const storage::Row row = stmt.row();
        require_uploader(storage::col_text(row, "role"));
        if (storage::col_int(row, "expires_at") <= now) {
            throw util::ServiceError::not_found();
        }
        if (!storage::col_flag(row, "accepts_uploads")) {
            throw util::ServiceError::conflict();
        }
        TransferSession s;
        s.library_id = storage::decode_uuid(storage::col_text(row, "library_id"));
        s.root_path = storage::col_path(row, "root_path");
        s.declared_hash = storage::col_text(row, "declared_hash");
        s.declared_size = storage::col_int(row, "declared_size");
        s.extension = storage::col_text(row, "extension");
        s.next_chunk = storage::col_int(row, "next_chunk");
        s.received_bytes = storage::col_int(row, "received_bytes");
        s.expires_at = storage::col_int(row, "expires_at");
        return s;
    });
}

storage::rows::UploadSessionState session_state(const services::ServiceState& state,
                                                const util::Uuid& user_id,
                                                const util::Uuid& session_id,
                                                const Deadline& deadline) {
    const auto s = load_session(state, session_id, user_id, util::now_millis(), deadline);
    return answer(session_id, s, state.services->uploads.chunk_bytes);
}

ChunkAdmission chunk_admission(const services::ServiceState& state, const util::Uuid& user_id,
                               const util::Uuid& session_id, std::int64_t index,
                               const Deadline& deadline) {
    const auto s = load_session(state, session_id, user_id, util::now_millis(), deadline);
    const std::int64_t chunk_bytes = state.services->uploads.chunk_bytes;
    if (index < 0) {
        throw util::ServiceError::invalid();
    }
    if (index < s.next_chunk) {
        return {static_cast<std::uint64_t>(std::max<std::int64_t>(0, chunk_bytes)), false};
    }
    if (index > s.next_chunk) {
        throw util::ServiceError::conflict();
    }
    const std::int64_t remaining = std::max<std::int64_t>(0, s.declared_size - s.received_bytes);
    const std::int64_t expected = std::min(remaining, chunk_bytes);
    if (expected == 0) {
        throw util::ServiceError::invalid();
    }
    return {static_cast<std::uint64_t>(expected), true};
}

storage::rows::UploadSessionState write_chunk(const services::ServiceState& state,
                                              const util::Uuid& user_id,
                                              const util::Uuid& session_id, std::int64_t index,
                                              const util::Content& bytes,
                                              const Deadline& deadline) {
    load_session(state, session_id, user_id, util::now_millis(), deadline);
    const auto lease = session_lock(state, session_id);
    const auto guard = hold(lease, deadline);
    const auto s = load_session(state, session_id, user_id, util::now_millis(), deadline);
    const std::int64_t chunk_bytes = state.services->uploads.chunk_bytes;
    if (index < 0) {
        throw util::ServiceError::invalid();
    }
    if (index < s.next_chunk) {
        return answer(session_id, s, chunk_bytes); // accepted before: nothing is written again
    }
    if (index > s.next_chunk) {
        throw util::ServiceError::conflict();
    }
    const std::int64_t remaining = std::max<std::int64_t>(0, s.declared_size - s.received_bytes);
    const std::int64_t expected = std::min(remaining, chunk_bytes);
    if (expected == 0 || static_cast<std::int64_t>(bytes.size()) != expected) {
        throw util::ServiceError::invalid();
    }

    std::optional<ManagedFolder> folder;
    try {
        folder.emplace(ManagedFolder::open(s.root_path, true));
    } catch (const FolderError& e) {
        util::log_error(transfer_target, "cannot create the managed directory",
                        {{"error", e.failure.text}});
        throw util::ServiceError::storage();
    }
    {
        const auto file = open_staging_for_writing(*folder, staging_name(session_id));
        write_at(file.get(), bytes, s.received_bytes, session_id);
    }

    const std::int64_t received = s.received_bytes + expected;
    const auto changed = storage::service_call([&] {
        auto write = storage::write_lock(*state.db, deadline);
        auto conn = state.db->acquire(deadline);
        auto stmt = conn->cached("UPDATE upload_session SET next_chunk = ?, received_bytes = ? "
                                 "WHERE id = ? AND next_chunk = ?");
        stmt.bind(1, index + 1)
            .bind(2, received)
            .bind(3, session_id.to_string())
            .bind(4, s.next_chunk);
        return stmt.run();
    });
    if (changed != 1) {
        throw util::ServiceError::conflict();
    }
    return storage::rows::UploadSessionState{session_id, index + 1, received, chunk_bytes,
                                             s.expires_at};
}

void close_abandoned(const services::ServiceState& state, const util::Uuid& session_id,
                     const std::filesystem::path& root) {
    if (!remove_staging_file(session_id, root)) {
        return;
    }
    try {
        auto write = storage::write_lock(*state.db);
        auto conn = state.db->acquire();
        auto stmt = conn->cached("DELETE FROM upload_session WHERE id = ?");
        stmt.bind(1, session_id.to_string());
        stmt.run();
    } catch (const std::exception& e) {
        util::log_warn(
            transfer_target, "cannot close an abandoned session",
            {{"error", std::string_view(e.what())}, {"session", session_id.to_string()}});
    }
}

storage::rows::CommittedUpload commit(const library::LibraryState& state, const util::Uuid& user_id,
                                      const util::Uuid& session_id,
                                      const std::optional<util::Uuid>& device,
                                      const Deadline& deadline) {
    load_session(state, session_id, user_id, util::now_millis(), deadline);
    const auto lease = session_lock(state, session_id);
    const auto guard = hold(lease, deadline);
    const std::int64_t now = util::now_millis();
    const auto s = load_session(state, session_id, user_id, now, deadline);
    if (s.received_bytes != s.declared_size) {
        throw util::ServiceError::invalid();
    }
    const auto abandon = [&](util::ServiceError error) {
        close_abandoned(state, session_id, s.root_path);
        return error;
    };

    std::optional<ManagedFolder> folder;
    try {
        folder.emplace(ManagedFolder::open(s.root_path, false));
    } catch (const FolderError& e) {
        if (e.at_root) {
            // The library's disk is not there (unmounted, say): the received bytes may well be,
            // so the session waits for it rather than being closed.
            throw util::ServiceError::unavailable();
        }
        throw abandon(util::ServiceError::unavailable());
    }
    const std::string staging = staging_name(session_id);
    const std::string committed = committed_name(s.declared_hash, s.extension);
    const std::string relative = managed_relative_path(s.declared_hash, s.extension);

    // A commit retried after a failed catalogue write finds the received file already under its
    // committed name; when those are the declared bytes it goes on from the tag reading.
    bool placed = false;
    std::string hash;
    {
        const int fd = open_regular(*folder, staging);
        if (fd < 0 && errno == ENOENT) {
            const int placed_fd = open_regular(*folder, committed);
            if (placed_fd < 0) {
                throw abandon(util::ServiceError::unavailable());
            }
            const core::UniqueFd file(placed_fd);
            try {
                placed = core::extract::full_hash_of_descriptor(file.get()) == s.declared_hash;
            } catch (const std::exception&) {
                placed = false;
            }
            if (!placed) {
                throw abandon(util::ServiceError::unavailable());
            }
            hash = s.declared_hash;
        } else if (fd < 0) {
            throw abandon(util::ServiceError::unavailable());
        } else {
            const core::UniqueFd file(fd);
            try {
                hash = core::extract::full_hash_of_descriptor(file.get());
            } catch (const std::exception&) {
                throw abandon(util::ServiceError::unavailable());
            }
            if (hash.size() != s.declared_hash.size() || hash != s.declared_hash) {
                throw abandon(util::ServiceError::invalid());
            }
        }
    }

    if (!placed) {
        if (::renameat(folder->fd(), staging.c_str(), folder->fd(), committed.c_str()) != 0) {
            util::log_error(transfer_target, "cannot move a received file into place",
                            {{"error", util::os_error_text(errno)}});
            throw util::ServiceError::unavailable();
        }
        try {
            folder->sync();
        } catch (const FolderError& e) {
            util::log_error(transfer_target, "cannot move a received file into place",
                            {{"error", e.failure.text}});
            throw util::ServiceError::unavailable();
        }
    }

    std::optional<catalog::ExtractedTrack> extracted;
    try {
        if (!state.scanner) {
            throw std::runtime_error("no scanner");
        }
        extracted = scan::read_file_tags(*state.scanner, s.root_path, relative);
        // The tag reader is lenient with MPEG: it takes any bytes under ".mp3" for a file,
        // only without a stream in it. A file with no sample rate holds no audio.
        if (!extracted->sample_rate) {
            throw std::runtime_error("tag reader: no audio stream found in the file");
        }
    } catch (const std::exception& e) {
        util::log_warn(transfer_target, "a received file is not one the catalogue can read",
                       {{"error", std::string_view(e.what())}});
        int moved = injected(FileStep::MoveBack);
        if (moved == 0 &&
            ::renameat(folder->fd(), committed.c_str(), folder->fd(), staging.c_str()) != 0) {
            moved = errno;
        }
        if (moved != 0) {
            int removed = injected(FileStep::RemoveCommitted);
            if (removed == 0 && ::unlinkat(folder->fd(), committed.c_str(), 0) != 0 &&
                errno != ENOENT) {
                removed = errno;
            }
            if (removed != 0) {
                util::log_error(transfer_target,
                                "a file the catalogue cannot read is stuck in the library",
                                {{"error", util::os_error_text(removed)}, {"file", relative}});
                throw util::ServiceError::unavailable();
            }
        }
        throw abandon(util::ServiceError::invalid());
    }

    const std::string library = s.library_id.to_string();
    const auto track_id = storage::service_call([&] {
        auto write = storage::write_lock(*state.db, deadline);
        auto tx = storage::begin_immediate(*state.db);
        std::optional<util::Uuid> existing;
        if (auto id = track_at(*tx, library, relative)) {
            existing = storage::decode_uuid(*id);
        }
        const auto decisions = catalog::load_credit_decisions(*tx, s.library_id);
        catalog::mark_derivations_owed(*tx, s.library_id);
        const auto rules = catalog::PidRules::of(*state.db);
        const catalog::ApplyItem item{std::move(*extracted), existing, false, device};
        catalog::apply_catalog_track_in_transaction(*tx, {.library_id = s.library_id,
                                                          .rules = rules,
                                                          .decisions = decisions,
                                                          .now = now,
                                                          .item = item});
        const auto id = track_at(*tx, library, relative);
        if (!id) {
            throw storage::Error("the committed track is not in the catalogue");
        }
        auto remove = tx->cached("DELETE FROM upload_session WHERE id = ?");
        remove.bind(1, session_id.to_string());
        remove.run();
        tx.commit();
        return storage::decode_uuid(*id);
    });
    return storage::rows::CommittedUpload{track_id, hash};
}

} // namespace tarnwick::library::uploads
