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
    // The file's gzip and brotli forms, made once by the build and each smaller than the file;
    // null (size 0) when the build made none.
    const unsigned char* gzip = nullptr;
    std::size_t gzip_size = 0;
    const unsigned char* brotli = nullptr;
    std::size_t brotli_size = 0;

    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
    std::string_view gzip_text() const { return {reinterpret_cast<const char*>(gzip), gzip_size}; }
    std::string_view brotli_text() const {
        return {reinterpret_cast<const char*>(brotli), brotli_size};
    }
};

} // namespace tarnwick::util
