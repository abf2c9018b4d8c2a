#include "core/file_io.hpp"

#include "core/error.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::core {

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

namespace {

std::atomic<std::uint64_t> temporary_counter{0};

// Gives `from` the name `to` unless that name exists (errno EEXIST then). A hard link first;
// file systems without hard links get a rename that refuses to replace.
bool place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) {
        return false;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    return false;
}

} // namespace

void write_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw io_error_from_errno("write failed", errno);
        }
        if (wrote == 0) {
            throw IoError("failed to write whole buffer");
        }
        done += static_cast<std::size_t>(wrote);
    }
}

std::size_t read_all(int fd, void* buffer, std::size_t length) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, bytes + done, length - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw io_error_from_errno("read failed", errno);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::string read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw io_error_from_errno("cannot open " + path.string(), errno);
    }
    std::string bytes;
    char buffer[8192];
    while (true) {
        const std::size_t got = read_all(fd.get(), buffer, sizeof buffer);
        if (bytes.size() + got > max_bytes) {
            throw IoError(path.string() + " is larger than " + std::to_string(max_bytes) + " bytes",
                          EFBIG);
        }
        bytes.append(buffer, got);
        if (got < sizeof buffer) {
            return bytes;
        }
    }
}

void make_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) {
        return;
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return;
    }
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        make_private_dirs(dir.parent_path());
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw io_error_from_errno("cannot create " + dir.string(), errno);
    }
}

void sync_directory(const std::filesystem::path& dir) {
    const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw io_error_from_errno("cannot open " + folder.string(), errno);
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL) { // EINVAL: the file system has no such flush
        throw io_error_from_errno("cannot flush " + folder.string(), errno);
    }
}

bool create_new_durably(const std::filesystem::path& target, std::string_view bytes,
                        unsigned mode) {
    const std::filesystem::path folder = target.parent_path();
    std::filesystem::path temporary;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temporary = target;
        temporary += "." + std::to_string(::getpid()) + "-" +
                     std::to_string(temporary_counter.fetch_add(1)) + ".partial";
        raw = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                     static_cast<mode_t>(mode));
        if (raw < 0 && errno != EEXIST) {
            throw io_error_from_errno("cannot create " + temporary.string(), errno);
        }
    }
    if (raw < 0) {
        throw IoError("no free partial name");
    }
    bool created = false;
    try {
        {
            const UniqueFd fd(raw);
            write_all(fd.get(), bytes);
            if (::fsync(fd.get()) != 0) {
                throw io_error_from_errno("cannot flush " + temporary.string(), errno);
            }
        }
        // Both ways fail when the name is taken: a file someone else made is never replaced.
        if (place_without_replacing(temporary, target)) {
            created = true;
        } else if (errno != EEXIST) {
            throw io_error_from_errno("cannot create " + target.string(), errno);
        }
        ::unlink(temporary.c_str());
        if (created) {
            sync_directory(folder);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    return created;
}

void copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& target,
                      unsigned mode) {
    const UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0) {
        throw io_error_from_errno("cannot open " + source.string(), errno);
    }
    const int raw = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           static_cast<mode_t>(mode));
    if (raw < 0) {
        throw io_error_from_errno("cannot create " + target.string(), errno);
    }
    try {
        const UniqueFd to(raw);
        std::string buffer(1 << 20, '\0');
        while (true) {
            const std::size_t got = read_all(from.get(), buffer.data(), buffer.size());
            write_all(to.get(), std::string_view(buffer.data(), got));
            if (got < buffer.size()) {
                break;
            }
        }
        if (::fsync(to.get()) != 0) {
            throw io_error_from_errno("cannot flush " + target.string(), errno);
        }
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
}

} // namespace tarnwick::core
