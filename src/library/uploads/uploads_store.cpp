#include "library/uploads/uploads_store.hpp"

#include "util/logging.hpp"
#include "util/os_error.hpp"
#include "util/service_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::library::uploads {

namespace {

FolderFailure failure_of(int code) {
    return FolderFailure{code, util::os_error_text(code)};
}

int open_folder_at(int base, const char* name) {
    int fd = -1;
    do {
        fd = ::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

std::filesystem::path managed_path(const std::filesystem::path& root,
                                   const util::Uuid& session_id) {
    return root / managed_folder / staging_name(session_id);
}

std::string staging_name(const util::Uuid& session_id) {
    return session_id.to_string() + ".part";
}

std::string committed_name(std::string_view full_hash, std::string_view extension) {
    std::string name;
    name.reserve(full_hash.size() + 1 + extension.size());
    name += full_hash;
    name += '.';
    name += extension;
    return name;
}

std::string managed_relative_path(std::string_view full_hash, std::string_view extension) {
    return std::string(managed_folder) + "/" + committed_name(full_hash, extension);
}

util::KeyedFifoLocks::Lease session_lock(const services::ServiceState& state,
                                         const util::Uuid& session_id) {
    return state.services->upload_locks->lease(session_id.to_string());
}

util::FifoMutex::Guard hold(const util::KeyedFifoLocks::Lease& lease, const Deadline& deadline) {
    if (!deadline) {
        return lease.mutex().lock();
    }
    auto guard = lease.mutex().try_lock_until(*deadline);
    if (!guard.owns_lock()) {
        throw util::ServiceError::unavailable();
    }
    return guard;
}

ManagedFolder ManagedFolder::open(const std::filesystem::path& root, bool create) {
    // The root itself may be reached through links (it is the path the administrator gave);
    // only what lies under it is refused when it is one.
    int root_fd = -1;
    do {
        root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (root_fd < 0 && errno == EINTR);
    if (root_fd < 0) {
        throw FolderError{failure_of(errno), true};
    }
    const core::UniqueFd root_dir(root_fd);
    const std::string name(managed_folder);
    if (create) {
        if (::mkdirat(root_dir.get(), name.c_str(), 0755) == 0) {
            if (::fsync(root_dir.get()) != 0) {
                throw FolderError{failure_of(errno)};
            }
        } else if (errno != EEXIST) {
            throw FolderError{failure_of(errno)};
        }
    }
    const int fd = open_folder_at(root_dir.get(), name.c_str());
    if (fd < 0) {
        throw FolderError{failure_of(errno)};
    }
    return ManagedFolder(core::UniqueFd(fd));
}

void ManagedFolder::sync() const {
    if (::fsync(folder_.get()) != 0) {
        throw FolderError{failure_of(errno)};
    }
}

Entry entry_at(const ManagedFolder& folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder.fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            return Entry::Missing;
        }
        throw FolderError{failure_of(errno)};
    }
    return S_ISREG(info.st_mode) ? Entry::RegularFile : Entry::Other;
}

bool remove_staging_file(const util::Uuid& session_id, const std::filesystem::path& root) {
    const auto keep = [&](const std::string& error) {
        util::log_warn(sweep_target,
                       "cannot remove a staging file; keeping the session so the sweep retries",
                       {{"error", std::string_view(error)},
                        {"session", std::string_view(session_id.to_string())}});
        return false;
    };
    try {
        const auto folder = ManagedFolder::open(root, false);
        const std::string name = staging_name(session_id);
        if (::unlinkat(folder.fd(), name.c_str(), 0) != 0) {
            if (errno == ENOENT) {
                return true;
            }
            return keep(util::os_error_text(errno));
        }
        // The removal is done; flushing the folder only hastens it.
        ::fsync(folder.fd());
        return true;
    } catch (const FolderError& e) {
        if (e.failure.code == ENOENT) {
            return true; // no root or no managed folder: no staging file either
        }
        return keep(e.failure.text);
    }
}

} // namespace tarnwick::library::uploads
