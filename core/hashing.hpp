#pragma once

#include <blake3.h>

#include <filesystem>
#include <string>
#include <string_view>

// Content hashes: BLAKE3 digests written as 64 lower-case hexadecimal digits.
namespace tarnwick::core::extract {

// BLAKE3 of the whole file, streamed in 64 KiB blocks. Throws core::IoError.
std::string full_hash(const std::filesystem::path& path);
// The same of an open file, read from its start; the descriptor stays open. Throws core::IoError.
std::string full_hash_of_descriptor(int fd);

// BLAKE3 of the file length (u64 little-endian) followed by the whole content when the file is
// at most 2 MiB, else its first and last MiB. Cheap enough to compare files on every rescan.
// Throws core::IoError (also when the file shrinks while it is read).
std::string quick_hash(const std::filesystem::path& path);

// Both of the above from one read of the file (a scan needs both of every file it reads).
struct FileHashes {
    std::string quick;
    std::string full;
};
FileHashes file_hashes(const std::filesystem::path& path);
// The same of a file's whole content already in memory.
FileHashes content_hashes(std::string_view content);

// BLAKE3 of bytes already in memory, as hash text.
std::string hash_bytes(std::string_view bytes);

// BLAKE3 of bytes fed piece by piece as they arrive (a download written to disk), as hash text.
class StreamingHash {
public:
    StreamingHash() { blake3_hasher_init(&hasher_); }
    void update(std::string_view bytes) {
        blake3_hasher_update(&hasher_, bytes.data(), bytes.size());
    }
    std::string finish(); // the hash of everything fed so far

private:
    blake3_hasher hasher_;
};

// True for hash text: exactly 64 lower-case hexadecimal digits (what names a stored file).
bool is_hash_text(std::string_view text) noexcept;

} // namespace tarnwick::core::extract
