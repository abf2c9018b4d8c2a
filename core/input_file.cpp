#include "core/input_file.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::core {

InputFile::InputFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw io_error_from_errno("cannot open " + path.string(), errno);
    }
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::uint64_t InputFile::size() const {
    if (fd_ < 0) {
        return memory_size_;
    }
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        throw io_error_from_errno("cannot read file metadata", errno);
    }
    return static_cast<std::uint64_t>(info.st_size);
}

void InputFile::seek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
        throw IoError("invalid seek to a negative or overflowing position", EINVAL);
    }
    position_ = offset;
}

std::size_t InputFile::read_some(void* buffer, std::size_t length) {
    if (fd_ < 0) {
        if (position_ >= memory_size_) {
            return 0;
        }
        const std::size_t got =
            std::min(length, memory_size_ - static_cast<std::size_t>(position_));
        std::memcpy(buffer, memory_ + position_, got);
        position_ += got;
        return got;
    }
    while (true) {
        const ssize_t got = ::pread(fd_, buffer, length, static_cast<off_t>(position_));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw io_error_from_errno("read failed", errno);
        }
        position_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
}

std::size_t InputFile::read_up_to(void* buffer, std::size_t length) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < length) {
        const std::size_t got = read_some(bytes + total, length - total);
        if (got == 0) {
            break;
        }
        total += got;
    }
    return total;
}

void InputFile::read_exact(void* buffer, std::size_t length) {
    if (read_up_to(buffer, length) != length) {
        throw IoError("unexpected end of file");
    }
}

} // namespace tarnwick::core
