#pragma once

// A file compiled into the program byte for byte (cmake/EmbedFiles.cmake generates the data).

#include <cstddef>
#include <string_view>

namespace tarnwick::util {

struct EmbeddedFile {
    const char* name; // relative path with "/" separators
    const unsigned char* data;
    std::size_t size;
    // By the file's extension; set only for tables embedded with media types.
    const char* media_type = nullptr;
    // The SHA-256 of the bytes (32 bytes), fixed by the build beside them; serving never
    // recomputes it.
    const unsigned char* sha256 = nullptr;

    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

} // namespace tarnwick::util
