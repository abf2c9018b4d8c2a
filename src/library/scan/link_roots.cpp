#include "library/scan/link_roots.hpp"

#include "util/logging.hpp"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace tarnwick::library::scan {
namespace {

constexpr std::string_view link_roots_log_target = "tarnwick_server::library::link_roots";

bool inside_any(std::string_view path, const std::vector<std::filesystem::path>& folders) {
    for (const auto& folder : folders) {
        if (is_inside(path, folder.native())) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> canonical_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

std::vector<std::filesystem::path>
resolve_link_roots(const std::vector<std::filesystem::path>& configured) {
    std::vector<std::filesystem::path> resolved;
    for (const auto& entry : configured) {
        const auto canonical = canonical_path(entry.native());
        struct stat info {};
        if (canonical && ::stat(canonical->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            resolved.emplace_back(*canonical);
            continue;
        }
        util::log_debug(link_roots_log_target,
                        "a link root does not resolve to a folder; links into it are not followed",
                        {{"root", util::debug_value(entry.native())}});
    }
    return resolved;
}

bool is_inside(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    if (folder == "/") {
        return path.starts_with('/');
    }
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool is_admissible(std::string_view canonical, const std::vector<std::filesystem::path>& roots,
                   const std::vector<std::filesystem::path>& other_library_roots) {
    return inside_any(canonical, roots) && !inside_any(canonical, other_library_roots);
}

} // namespace tarnwick::library::scan
