#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The bytes a request brought, wherever they wait: in memory, or in a file the server wrote
// them to as they arrived (a large body). The services read either the same way.
namespace tarnwick::util {

class Content {
public:
    // Borrows the bytes: they must outlive the content.
    static Content of_bytes(std::string_view bytes);
    // A file of `size` bytes that stays while the content is used.
    static Content of_file(std::filesystem::path file, std::uint64_t size);

    std::uint64_t size() const noexcept { return size_; }
    // The first `limit` bytes (all of them when fewer). Throws core::IoError.
    std::string head(std::size_t limit) const;
    // BLAKE3 of everything, as hash text. Throws core::IoError.
    std::string hash() const;
    // Writes everything to `fd` at `offset` (positioned writes, the descriptor's offset stays).
    // Throws core::IoError, with the errno of the failing call.
    void write_at(int fd, std::int64_t offset) const;
    // Writes everything to `fd` at its current offset. Throws core::IoError.
    void write_to(int fd) const;

private:
    std::string_view bytes_;
    std::filesystem::path file_; // empty for bytes in memory
    std::uint64_t size_ = 0;
};

} // namespace tarnwick::util
