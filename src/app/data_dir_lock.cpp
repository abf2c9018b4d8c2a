#include "app/data_dir_lock.hpp"

#include "util/os_error.hpp"
#include "util/start_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::app {
namespace {

// Byte 0 of the lock file is the server part, byte 1 the boot part. Open-file-description
// locks belong to the open file, not the process, so two opens in one process exclude each
// other as two processes do.
constexpr off_t server_part = 0;
constexpr off_t boot_part = 1;

std::filesystem::path folder_of(const std::filesystem::path& data_dir) {
    return data_dir.empty() ? std::filesystem::path(".") : data_dir;
}

int open_lock_file(const std::filesystem::path& data_dir) {
    const auto path = folder_of(data_dir) / DataDirLock::file_name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw util::StartError("could not open the lock file " + path.string() + ": " +
                               util::os_error_text(errno));
    }
    return fd;
}

// 0 when taken, else the errno (EAGAIN or EACCES: held by someone else).
int lock_part(int fd, off_t part, short type, bool wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = part;
    range.l_len = 1;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

bool held_elsewhere(int code) {
    return code == EAGAIN || code == EACCES;
}

[[noreturn]] void fail(int fd, const std::filesystem::path& data_dir, int code) {
    ::close(fd);
    throw util::StartError("could not lock " +
                           (folder_of(data_dir) / DataDirLock::file_name).string() + ": " +
                           util::os_error_text(code));
}

} // namespace

std::shared_ptr<DataDirLock> DataDirLock::serving(const std::filesystem::path& data_dir) {
    const int fd = open_lock_file(data_dir);
    for (const auto& [part, type] :
         {std::pair{server_part, short{F_WRLCK}}, std::pair{boot_part, short{F_RDLCK}}}) {
        const int code = lock_part(fd, part, type, false);
        if (held_elsewhere(code)) {
            ::close(fd);
            throw util::StartError(
                "another Tarnwick Server (or a command, a restore or a key change) is "
                "using the data folder " +
                folder_of(data_dir).string() + "; one server runs per data folder");
        }
        if (code != 0) {
            fail(fd, data_dir, code);
        }
    }
    return std::shared_ptr<DataDirLock>(new DataDirLock(fd));
}

std::shared_ptr<DataDirLock> DataDirLock::shared(const std::filesystem::path& data_dir) {
    const int fd = open_lock_file(data_dir);
    if (const int code = lock_part(fd, boot_part, F_RDLCK, true); code != 0) {
        fail(fd, data_dir, code);
    }
    return std::shared_ptr<DataDirLock>(new DataDirLock(fd));
}

DataDirLock::CommandLock DataDirLock::for_command(const std::filesystem::path& data_dir) {
    CommandLock taken;
    taken.lock = shared(data_dir);
    const int code = lock_part(taken.lock->fd_, server_part, F_WRLCK, false);
    if (code != 0 && !held_elsewhere(code)) {
        throw util::StartError("could not lock " +
                               (folder_of(data_dir) / DataDirLock::file_name).string() + ": " +
                               util::os_error_text(code));
    }
    taken.owns_data_folder = code == 0;
    return taken;
}

std::shared_ptr<DataDirLock> DataDirLock::try_exclusive(const std::filesystem::path& data_dir) {
    const int fd = open_lock_file(data_dir);
    for (const off_t part : {server_part, boot_part}) {
        const int code = lock_part(fd, part, F_WRLCK, false);
        if (held_elsewhere(code)) {
            ::close(fd);
            return nullptr;
        }
        if (code != 0) {
            fail(fd, data_dir, code);
        }
    }
    return std::shared_ptr<DataDirLock>(new DataDirLock(fd));
}

std::shared_ptr<DataDirLock> DataDirLock::for_maintenance(const std::filesystem::path& data_dir,
                                                          std::string_view command) {
    auto lock = try_exclusive(data_dir);
    if (!lock) {
        throw util::StartError(
            std::string(command) +
            " cannot run while a Tarnwick Server or another command uses the data "
            "folder " +
            folder_of(data_dir).string() + "; stop it first");
    }
    return lock;
}

DataDirLock::~DataDirLock() {
    ::close(fd_);
}

} // namespace tarnwick::app
