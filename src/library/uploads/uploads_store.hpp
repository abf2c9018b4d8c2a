#pragma once

// The upload sessions' shared ground: the managed folder of a library with its staging and
// committed file names, the per-session lock, and the removal of a staging file.
//
// Every file step goes through a descriptor of the library root, opened as a folder and never
// created, and of `.tarnwick-managed` under it, opened without following a link: a root that is
// gone (an unmounted disk) is never re-made on the disk beneath, and a link or a file planted at
// the managed folder's name refuses rather than sending writes where it points. Staging and
// committed files are opened, renamed, tested and removed relative to that folder.

#include "core/file_io.hpp"
#include "services/service_state.hpp"
#include "util/keyed_fifo_locks.hpp"
#include "util/uuid.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::library::uploads {

inline constexpr std::string_view managed_folder = ".tarnwick-managed";

// The log target of the chunk transfer and the commit, and that of the sweep.
inline constexpr std::string_view transfer_target = "tarnwick_server::services::uploads::transfer";
inline constexpr std::string_view sweep_target = "tarnwick_server::services::uploads::sweep";

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The staging file of a session: root / ".tarnwick-managed" / "<session id>.part". Pure path
// arithmetic; the file steps below use the names.
std::filesystem::path managed_path(const std::filesystem::path& root, const util::Uuid& session_id);
// "<session id>.part", the id in lower-case hyphenated form.
std::string staging_name(const util::Uuid& session_id);
// "<hash>.<extension>".
std::string committed_name(std::string_view full_hash, std::string_view extension);
// ".tarnwick-managed/<hash>.<extension>": a committed file's library-relative path, with "/" on
// every platform; the track's `relative_path`.
std::string managed_relative_path(std::string_view full_hash, std::string_view extension);

// The session's entry in the lock table, made when absent and dropped with its last lease.
util::KeyedFifoLocks::Lease session_lock(const services::ServiceState& state,
                                         const util::Uuid& session_id);
// Waits in arrival order for the leased lock: without a time-out when there is no deadline,
// else Unavailable once it passes (nothing has been touched then).
util::FifoMutex::Guard hold(const util::KeyedFifoLocks::Lease& lease, const Deadline& deadline);

// A failed folder step: the errno and what it means.
struct FolderFailure {
    int code = 0;
    std::string text; // the operating system's text
};

// The managed folder of one library, open.
class ManagedFolder {
public:
    // Opens it under an existing root, making it first when `create` (the root's entry is then
    // synced to the disk). A root or a folder that does not exist, a link or a file at either
    // name: the failure, with ENOENT for a missing one.
    static ManagedFolder open(const std::filesystem::path& root, bool create);

    int fd() const noexcept { return folder_.get(); }
    // Flushes the folder's entries (a file made, renamed or removed in it) to the disk.
    void sync() const;

private:
    explicit ManagedFolder(core::UniqueFd folder) : folder_(std::move(folder)) {}
    core::UniqueFd folder_;
};

// Thrown by ManagedFolder::open; `at_root` when the root itself could not be opened.
struct FolderError {
    FolderFailure failure;
    bool at_root = false;
};

// What a name in the managed folder holds, without following a link.
enum class Entry { Missing, RegularFile, Other };
// Throws FolderError when the question itself fails.
Entry entry_at(const ManagedFolder& folder, const std::string& name);

// Removes a session's staging file under `root`; a file (or folder) that is already gone counts
// as removed. Any other failure: WARN "cannot remove a staging file; keeping the session so the
// sweep retries" and false.
bool remove_staging_file(const util::Uuid& session_id, const std::filesystem::path& root);

} // namespace tarnwick::library::uploads
