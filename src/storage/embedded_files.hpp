#pragma once

// Files compiled into the program byte for byte (cmake/EmbedFiles.cmake generates the data).

#include <span>

#include "util/embedded_file.hpp"

namespace tarnwick::storage {

// The migration scripts of src/storage/migrations, ordered by file name (and so by version).
std::span<const util::EmbeddedFile> embedded_migration_files();

} // namespace tarnwick::storage
