#pragma once

#include "library/scan/ignore_pattern.hpp"
#include "library/scan/walk_report.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// `.tarnwickignore` files: reading and compiling one folder's file, and asking the files above a
// path whether they leave it out.
namespace tarnwick::library::scan {

inline constexpr std::string_view ignore_file_name = ".tarnwickignore";
inline constexpr std::size_t ignore_file_limit = 65536;

// One folder's compiled patterns, in file order.
struct IgnoreRules {
    std::vector<IgnorePattern> patterns;
};

struct IgnoreFile {
    enum class Kind {
        Absent,   // no file (or, at the library root, one without content)
        Empty,    // below the root: only byte order marks and white space; the folder is left out
        Rules,    // compiled patterns
        Unusable, // present but unusable; `reason` says why
    };
    Kind kind = Kind::Absent;
    IgnoreRules rules;
    std::string reason;
};

// Reads the ignore file of the open folder `folder_fd` without following a link at its name.
IgnoreFile read_ignore_file(int folder_fd, bool at_root);
// The same for a folder given by path.
IgnoreFile read_ignore_file(const std::filesystem::path& folder, bool at_root);

// Compiles the text of an ignore file (already read, at most 64 KiB).
IgnoreFile parse_ignore_text(std::string_view bytes, bool at_root);

// The rules read during one walk, by the absolute path of the folder that holds them.
using RuleMap = std::unordered_map<std::string, IgnoreRules, TextHash, std::equal_to<>>;

// Whether the ignore files above `path` leave it out: from the folder that holds the path up to
// the library root, the nearest file with a matching pattern decides, and in it the last
// matching pattern (folder-only patterns skipped unless `real_folder`).
bool is_ignored(const RuleMap& rules, std::string_view root, std::string_view path,
                bool real_folder);

} // namespace tarnwick::library::scan
