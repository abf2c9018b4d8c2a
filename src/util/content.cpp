#include "util/content.hpp"

#include "core/error.hpp"
#include "core/file_io.hpp"
#include "core/hashing.hpp"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::util {

namespace {

constexpr std::size_t piece_bytes = 256 * 1024;

core::UniqueFd open_for_reading(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw core::io_error_from_errno("cannot open " + file.string(), errno);
    }
    return core::UniqueFd(fd);
}

// Reads the file piece by piece, handing each to `use`, until `size` bytes have come; a file
// shorter than it said is an error.
template <class Use>
void each_piece(const std::filesystem::path& file, std::uint64_t size, Use&& use) {
    const auto fd = open_for_reading(file);
    std::string buffer(piece_bytes, '\0');
    std::uint64_t done = 0;
    while (done < size) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, size - done));
        const ssize_t got = ::read(fd.get(), buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw core::io_error_from_errno("cannot read " + file.string(), errno);
        }
        if (got == 0) {
            throw core::io_error_from_errno("cannot read " + file.string() + ": it shrank", EIO);
        }
        use(std::string_view(buffer.data(), static_cast<std::size_t>(got)), done);
        done += static_cast<std::uint64_t>(got);
    }
}

void pwrite_all(int fd, std::string_view bytes, std::int64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw core::io_error_from_errno("cannot write", errno);
        }
        if (wrote == 0) {
            throw core::io_error_from_errno("cannot write", ENOSPC);
        }
        done += static_cast<std::size_t>(wrote);
    }
}

} // namespace

Content Content::of_bytes(std::string_view bytes) {
    Content content;
    content.bytes_ = bytes;
    content.size_ = bytes.size();
    return content;
}

Content Content::of_file(std::filesystem::path file, std::uint64_t size) {
    Content content;
    content.file_ = std::move(file);
    content.size_ = size;
    return content;
}

std::string Content::head(std::size_t limit) const {
    if (file_.empty()) {
        return std::string(bytes_.substr(0, limit));
    }
    std::string out;
    each_piece(file_, std::min<std::uint64_t>(limit, size_),
               [&](std::string_view piece, std::uint64_t) { out.append(piece); });
    return out;
}

std::string Content::hash() const {
    if (file_.empty()) {
        return core::extract::hash_bytes(bytes_);
    }
    core::extract::StreamingHash hasher;
    each_piece(file_, size_, [&](std::string_view piece, std::uint64_t) { hasher.update(piece); });
    return hasher.finish();
}

void Content::write_at(int fd, std::int64_t offset) const {
    if (file_.empty()) {
        pwrite_all(fd, bytes_, offset);
        return;
    }
    each_piece(file_, size_, [&](std::string_view piece, std::uint64_t done) {
        pwrite_all(fd, piece, offset + static_cast<std::int64_t>(done));
    });
}

void Content::write_to(int fd) const {
    if (file_.empty()) {
        core::write_all(fd, bytes_);
        return;
    }
    each_piece(file_, size_,
               [&](std::string_view piece, std::uint64_t) { core::write_all(fd, piece); });
}

} // namespace tarnwick::util
