#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

// A read-only file with positioned reads, used by the readers that walk file structures (hashes,
// DSD containers, MP4 boxes). Every failure throws core::IoError. It can also stand for a file
// already read whole into memory, so that the same readers walk those bytes without a system
// call each.
namespace tarnwick::core {

class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    // The bytes of a file read before; they must outlive this object.
    struct Content {
        std::string_view bytes;
    };
    explicit InputFile(Content content) noexcept
        : memory_(content.bytes.data()), memory_size_(content.bytes.size()) {}
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The file's length, from the open file.
    std::uint64_t size() const;
    std::uint64_t position() const { return position_; }
    void seek(std::uint64_t offset);

    // Reads up to `length` bytes; 0 at end of file. Interrupted reads are repeated.
    std::size_t read_some(void* buffer, std::size_t length);
    // Reads as many bytes as it can, up to `length`; fewer only at end of file.
    std::size_t read_up_to(void* buffer, std::size_t length);
    // Reads exactly `length` bytes; an early end of file throws IoError "unexpected end of file".
    void read_exact(void* buffer, std::size_t length);

private:
    int fd_ = -1; // -1 for bytes in memory
    std::uint64_t position_ = 0;
    const char* memory_ = nullptr;
    std::size_t memory_size_ = 0;
};

} // namespace tarnwick::core
