#include "core/atomic_write.hpp"

#include "core/error.hpp"
#include "core/file_io.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::core::atomic_file {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> infix_counter{0};

// True when `target` (links followed) is a regular file of exactly `length` bytes.
bool present_with_length(const fs::path& target, std::size_t length) {
    struct stat info {};
    return ::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == length;
}

void remove_quietly(const fs::path& path) {
    ::unlink(path.c_str());
}

} // namespace

std::string next_infix() {
    return std::to_string(::getpid()) + "-" + std::to_string(infix_counter.fetch_add(1));
}

fs::path sibling_name(const fs::path& target, std::string_view infix, std::string_view suffix) {
    const std::string name = target.filename().string();
    const std::size_t dot = name.rfind('.');
    std::string sibling;
    if (dot == std::string::npos || dot == 0 || name == "..") {
        sibling = name + "." + std::string(infix) + std::string(suffix);
    } else {
        sibling = name.substr(0, dot) + "." + std::string(infix) + "." + name.substr(dot + 1) +
                  std::string(suffix);
    }
    return target.parent_path() / sibling;
}

PartialFile create_partial(const fs::path& target) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path path = sibling_name(target, next_infix(), ".partial");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            return {std::move(path), fd};
        }
        if (errno != EEXIST) {
            throw core::io_error_from_errno("cannot create " + path.string(), errno);
        }
    }
    throw core::IoError("no free partial name");
}

void replace(const fs::path& temporary, const fs::path& target) {
    // rename(2) swaps the name over atomically: readers see the old file or the new one, and a
    // crash leaves one of them, so no backup copy is needed on the way.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        throw core::io_error_from_errno("cannot rename into " + target.string(), errno);
    }
}

bool write(const fs::path& target, std::string_view content) {
    if (present_with_length(target, content.size())) {
        return false;
    }
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
        throw core::IoError("cannot create " + parent.string() + ": " + ec.message(), ec.value());
    }
    PartialFile partial = create_partial(target);
    try {
        // The durable order: the bytes reach the disk before the name points at them, and the
        // folder's new entry reaches it before the write reports success. Otherwise a crash can
        // leave an empty file under the final name, which then passes for a stored one.
        try {
            core::write_all(partial.fd, content);
            if (::fsync(partial.fd) != 0) {
                throw core::io_error_from_errno("cannot flush " + partial.path.string(), errno);
            }
        } catch (...) {
            remove_quietly(partial.path);
            ::close(partial.fd);
            throw;
        }
        ::close(partial.fd);
        try {
            replace(partial.path, target);
        } catch (...) {
            remove_quietly(partial.path);
            throw;
        }
        core::sync_directory(parent);
        return true;
    } catch (const core::IoError&) {
        // Another writer may have stored the same content meanwhile.
        if (present_with_length(target, content.size())) {
            return false;
        }
        throw;
    }
}

} // namespace tarnwick::core::atomic_file
