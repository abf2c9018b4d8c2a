#pragma once

#include "core/support.hpp"
#include "library/discovery.hpp"
#include "library/link_roots.hpp"
#include "util/logging.hpp"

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

inline scanner::discovery::WalkInput walk_input(const std::filesystem::path& root,
                                                bool follow_links = false) {
    scanner::discovery::WalkInput input;
    input.root = *link_roots::canonical_path(root.native());
    input.follow_links = follow_links;
    return input;
}

inline std::vector<std::string>
relative_paths(const std::vector<scanner::discovery::DiscoveredFile>& files) {
    std::vector<std::string> paths;
    for (const auto& file : files) {
        paths.push_back(file.relative_path);
    }
    return paths;
}

// Log lines of one test, in plain form.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        logging::install(logging::Settings{"debug", false, false}, &LogCapture::sink);
    }
    ~LogCapture() { logging::install(logging::Settings{"off", false, false}, &LogCapture::sink); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::size_t count(std::string_view text) const {
        return static_cast<std::size_t>(
            std::count_if(lines().begin(), lines().end(), [text](const std::string& line) {
                return line.find(text) != std::string::npos;
            }));
    }
    const std::vector<std::string>& all() const { return lines(); }

private:
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    static void sink(std::string_view line, void*) { lines().emplace_back(line); }
};

} // namespace tarnwick::test
