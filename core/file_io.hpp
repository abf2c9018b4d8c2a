#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// The file primitives every module writes files with: whole reads and writes that repeat
// interrupted calls, private folders, and the durable ways of putting a file in place. Each one
// lives here once (the core library sits below every server module). Failures throw
// core::IoError carrying the errno.
namespace tarnwick::core {

// Owns a descriptor and closes it when dropped; close errors after a successful fsync carry
// nothing new.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&&) = delete;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Writes every byte, repeating interrupted and short writes; a write that accepts nothing fails
// with "failed to write whole buffer".
void write_all(int fd, std::string_view bytes);

// Reads up to `length` bytes, repeating interrupted and short reads; fewer only at end of file.
std::size_t read_all(int fd, void* buffer, std::size_t length);

// The whole file. A file longer than `max_bytes` fails with EFBIG before more than `max_bytes`
// + 1 bytes are held.
std::string read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates the folder and every missing ancestor with mode 0700 (existing ones keep theirs).
void make_private_dirs(const std::filesystem::path& dir);

// Flushes a folder's entries (a rename or link just made in it) to the disk.
void sync_directory(const std::filesystem::path& dir);

// Creates `target` holding `bytes`, durably and only if nothing is there: the bytes go to a
// temporary sibling (mode `mode`) that is written, flushed, and hard-linked to the target name,
// then the folder is flushed. The target never holds a partial file; the temporary is removed
// on every path. True when it created the file, false when the target already existed (it is
// left untouched).
bool create_new_durably(const std::filesystem::path& target, std::string_view bytes, unsigned mode);

// Copies `source` byte for byte to `target`, which is created (mode `mode`, never through a
// symbolic link) and must not exist, then flushes the copy to the disk. The caller flushes the
// folder once its names are settled. A failed copy is removed; an existing target is left alone
// (errno EEXIST).
void copy_to_new_file(const std::filesystem::path& source, const std::filesystem::path& target,
                      unsigned mode);

} // namespace tarnwick::core
