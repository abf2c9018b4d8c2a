#include "library/scan/walk_report.hpp"

#include "library/scan/link_roots.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

#include <algorithm>

namespace tarnwick::library::scan {

std::string_view reason_text(LinkSkipReason reason) {
    switch (reason) {
    case LinkSkipReason::NotFollowed:
        return "the library does not follow links";
    case LinkSkipReason::OutsideLibrary:
        return "its target is outside the library";
    case LinkSkipReason::TargetUnreadable:
        return "its target cannot be read";
    case LinkSkipReason::LeadsBack:
        return "it leads back to a folder above it";
    }
    return "its target cannot be read";
}

std::string relative_text(std::string_view root, std::string_view path) {
    if (!is_inside(path, root)) {
        return "<outside the library>";
    }
    std::string_view rest = path.substr(std::min(path.size(), root.size()));
    while (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
    }
    std::string text = util::to_valid_utf8(rest);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::optional<DiscoveredFile> discovered_file(const WalkInput& input, const std::string& walked) {
    const std::string& root = input.root.native();
    if (!input.follow_links) {
        return DiscoveredFile{walked, relative_text(root, walked)};
    }
    auto canonical = canonical_path(walked);
    if (!canonical) {
        return std::nullopt;
    }
    if (is_inside(*canonical, root)) {
        std::string relative = relative_text(root, *canonical);
        return DiscoveredFile{std::move(*canonical), std::move(relative)};
    }
    if (is_admissible(*canonical, input.link_roots, input.other_roots) && is_inside(walked, root)) {
        return DiscoveredFile{std::move(*canonical), relative_text(root, walked)};
    }
    return std::nullopt;
}

void note_unusable_folder(WalkOutcome& walk, const WalkInput& input, const std::string& folder,
                          std::string_view reason) {
    if (auto mapped = discovered_file(input, folder)) {
        util::log_warn(discovery_log_target,
                       "a folder in the library could not be used; its tracks are left as they are",
                       {{"path", mapped->relative_path}, {"reason", reason}});
        walk.failures.push_back({std::move(mapped->relative_path), std::string(reason)});
        return;
    }
    util::log_warn(discovery_log_target,
                   "a folder reached through a link could not be used, nor resolved; nothing is "
                   "marked missing this scan",
                   {{"path", relative_text(input.root.native(), folder)}, {"reason", reason}});
    walk.nothing_missing = true;
    walk.failures.push_back({"<unknown>", std::string(reason)});
}

void note_skipped_link(WalkOutcome& walk, std::string_view display_path, LinkSkipReason reason) {
    ++walk.skipped_links;
    if (walk.skipped_links <= logged_link_limit) {
        util::log_info(discovery_log_target, "a symbolic link in the library was skipped",
                       {{"path", display_path}, {"reason", reason_text(reason)}});
    }
}

} // namespace tarnwick::library::scan
