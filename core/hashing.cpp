#include "core/hashing.hpp"

#include "core/ascii.hpp"
#include "core/error.hpp"
#include "core/input_file.hpp"

#include <algorithm>
#include <array>
#include <blake3.h>
#include <cerrno>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnwick::core::extract {
namespace {

constexpr std::size_t block_size = 65536;
constexpr std::uint64_t whole_limit = 2097152;
constexpr std::size_t piece_size = 1048576;

std::string hex_digest(blake3_hasher& hasher) {
    std::array<std::uint8_t, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&hasher, digest.data(), digest.size());
    return ascii::hex_lower(digest);
}

void feed_to_end(blake3_hasher& hasher, core::InputFile& file) {
    std::vector<char> buffer(block_size);
    while (true) {
        const std::size_t got = file.read_some(buffer.data(), buffer.size());
        if (got == 0) {
            return;
        }
        blake3_hasher_update(&hasher, buffer.data(), got);
    }
}

// The quick hash's hasher, begun with the content's length (eight bytes, least significant
// first), so that two contents alike in their first and last pieces but of other lengths differ.
blake3_hasher quick_hasher(std::uint64_t length) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    std::array<std::uint8_t, 8> prefix{};
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        prefix[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    blake3_hasher_update(&hasher, prefix.data(), prefix.size());
    return hasher;
}

} // namespace

std::string full_hash(const std::filesystem::path& path) {
    core::InputFile file(path);
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    feed_to_end(hasher, file);
    return hex_digest(hasher);
}

std::string full_hash_of_descriptor(int fd) {
    std::vector<char> buffer(block_size);
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    std::uint64_t offset = 0;
    while (true) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw core::io_error_from_errno("read failed", errno);
        }
        if (got == 0) {
            return hex_digest(hasher);
        }
        blake3_hasher_update(&hasher, buffer.data(), static_cast<std::size_t>(got));
        offset += static_cast<std::uint64_t>(got);
    }
}

std::string quick_hash(const std::filesystem::path& path) {
    core::InputFile file(path);
    const std::uint64_t length = file.size();
    blake3_hasher hasher = quick_hasher(length);
    if (length <= whole_limit) {
        feed_to_end(hasher, file);
        return hex_digest(hasher);
    }
    std::vector<char> buffer(piece_size);
    file.read_exact(buffer.data(), buffer.size());
    blake3_hasher_update(&hasher, buffer.data(), buffer.size());
    file.seek(length - piece_size);
    file.read_exact(buffer.data(), buffer.size());
    blake3_hasher_update(&hasher, buffer.data(), buffer.size());
    return hex_digest(hasher);
}

FileHashes file_hashes(const std::filesystem::path& path) {
    core::InputFile file(path);
    const std::uint64_t length = file.size();
    blake3_hasher quick = quick_hasher(length);
    blake3_hasher full;
    blake3_hasher_init(&full);
    // The quick hash takes everything of a short file, else the first and the last piece of
    // the length the file had when opened.
    const bool whole = length <= whole_limit;
    const std::uint64_t tail = whole ? 0 : length - piece_size;
    std::vector<char> buffer(block_size);
    std::uint64_t offset = 0;
    while (true) {
        const std::size_t got = file.read_some(buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
        blake3_hasher_update(&full, buffer.data(), got);
        const std::uint64_t end = offset + got;
        if (whole) {
            blake3_hasher_update(&quick, buffer.data(), got);
        } else {
            for (const auto& [from, to] :
                 {std::pair<std::uint64_t, std::uint64_t>{0, piece_size}, {tail, length}}) {
                const std::uint64_t first = std::max(from, offset);
                const std::uint64_t last = std::min(to, end);
                if (first < last) {
                    blake3_hasher_update(&quick, buffer.data() + (first - offset),
                                         static_cast<std::size_t>(last - first));
                }
            }
        }
        offset = end;
    }
    if (!whole && offset < length) {
        throw core::IoError("the file ended before its length while it was hashed", 0);
    }
    return {hex_digest(quick), hex_digest(full)};
}

FileHashes content_hashes(std::string_view content) {
    const std::uint64_t length = content.size();
    blake3_hasher quick = quick_hasher(length);
    blake3_hasher full;
    blake3_hasher_init(&full);
    if (length <= whole_limit) {
        blake3_hasher_update(&quick, content.data(), content.size());
    } else {
        blake3_hasher_update(&quick, content.data(), piece_size);
        blake3_hasher_update(&quick, content.data() + (length - piece_size), piece_size);
    }
    blake3_hasher_update(&full, content.data(), content.size());
    return {hex_digest(quick), hex_digest(full)};
}

std::string StreamingHash::finish() {
    blake3_hasher copy = hasher_;
    return hex_digest(copy);
}

std::string hash_bytes(std::string_view bytes) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, bytes.data(), bytes.size());
    return hex_digest(hasher);
}

bool is_hash_text(std::string_view text) noexcept {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace tarnwick::core::extract
