#pragma once

// Files compiled into the program byte for byte (cmake/EmbedFiles.cmake generates the data).

#include <cstddef>
#include <span>
#include <string_view>

namespace tarnwick {

struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    std::size_t size;

    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

namespace database {
// The migration scripts of src/storage/migrations, ordered by file name (and so by version).
std::span<const EmbeddedFile> embedded_migration_files();
} // namespace database

} // namespace tarnwick
