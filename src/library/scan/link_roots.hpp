#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Folders outside a library into which its symbolic links may lead (`TARNWICK_LINK_ROOTS`), and
// the rule by which the walk admits a place outside the library root.
namespace tarnwick::library::scan {

// The canonical folder of each configured entry that resolves to one, in configuration order
// (duplicates kept). An entry that does not is left out with a DEBUG event. Reads the disk anew
// on every call, so a changed link root counts from the next scan on.
std::vector<std::filesystem::path>
resolve_link_roots(const std::vector<std::filesystem::path>& configured);

// The path with every link resolved, in absolute form; nothing when it cannot be resolved.
std::optional<std::string> canonical_path(const std::string& path);

// Whether `path` lies inside `folder`, component by component; a folder is inside itself. Both
// are absolute and free of "." and ".." components (canonical paths, or a canonical root with
// plain names appended).
bool is_inside(std::string_view path, std::string_view folder);

// Whether a canonical path outside the library may be walked: inside at least one resolved link
// root and inside none of the other libraries' roots.
bool is_admissible(std::string_view canonical, const std::vector<std::filesystem::path>& roots,
                   const std::vector<std::filesystem::path>& other_library_roots);

} // namespace tarnwick::library::scan
