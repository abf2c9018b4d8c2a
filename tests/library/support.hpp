#pragma once

#include "core/support.hpp"
#include "library/scan/discovery.hpp"
#include "library/scan/link_roots.hpp"
#include "util/log_capture.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Helpers of the scan-walk tests: building trees, walking them, capturing log lines.
namespace tarnwick::test {

inline void touch(const std::filesystem::path& path) {
    write_file(path, "");
}

inline void symlink(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(target, link);
}

inline library::scan::WalkInput walk_input(const std::filesystem::path& root,
                                           bool follow_links = false) {
    library::scan::WalkInput input;
    input.root = *library::scan::canonical_path(root.native());
    input.follow_links = follow_links;
    return input;
}

inline std::vector<std::string>
relative_paths(const std::vector<library::scan::DiscoveredFile>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) {
        paths.push_back(file.relative_path);
    }
    return paths;
}

} // namespace tarnwick::test
