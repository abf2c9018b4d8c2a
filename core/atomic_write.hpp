#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

// Whole-file writes that readers see either not at all or complete: the bytes go to a uniquely
// named ".partial" sibling, are flushed to the disk, and the sibling is renamed over the target;
// then the folder is flushed, so a crash never leaves a short file under the target's name.
namespace tarnwick::core::atomic_file {

// Stores `content` at `target`. Returns true when it wrote the file, false when a regular file
// of the same length was already there (files named by their content are taken as written).
// Throws core::IoError.
bool write(const std::filesystem::path& target, std::string_view content);

// A freshly and exclusively created, empty ".partial" file beside `target`. The caller owns the
// descriptor.
struct PartialFile {
    std::filesystem::path path;
    int fd;
};
PartialFile create_partial(const std::filesystem::path& target);

// Moves `temporary` over `target` in one atomic rename; an existing target is replaced.
void replace(const std::filesystem::path& temporary, const std::filesystem::path& target);

// "cover.jpg" + "4242-7" + ".partial" gives "cover.4242-7.jpg.partial" in the same folder.
std::filesystem::path sibling_name(const std::filesystem::path& target, std::string_view infix,
                                   std::string_view suffix);

// "<pid>-<counter>", unique within the process and across processes.
std::string next_infix();

} // namespace tarnwick::core::atomic_file
