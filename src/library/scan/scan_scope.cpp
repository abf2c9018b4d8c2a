#include "library/scan/scan_scope.hpp"

#include "util/text.hpp"

#include <algorithm>

namespace tarnwick::library::scan {

std::optional<std::vector<std::string>>
scan_scope(const std::vector<std::string>& changed_folders) {
    std::vector<std::string> entries;
    entries.reserve(changed_folders.size());
    for (std::string_view entry : changed_folders) {
        if (entry.starts_with('/')) {
            return std::nullopt;
        }
        while (entry.ends_with('/')) {
            entry.remove_suffix(1);
        }
        if (entry.empty()) {
            return std::nullopt;
        }
        std::string_view last;
        for (std::string_view rest = entry;;) {
            const std::size_t slash = rest.find('/');
            const std::string_view segment = rest.substr(0, slash);
            if (segment.empty() || segment == "." || segment == ".." ||
                segment.find('\\') != std::string_view::npos) {
                return std::nullopt;
            }
            last = segment;
            if (slash == std::string_view::npos) {
                break;
            }
            rest = rest.substr(slash + 1);
        }
        if (util::equals_ascii_ci(last, "clips")) {
            if (last.size() == entry.size()) {
                return std::nullopt;
            }
            entry.remove_suffix(last.size() + 1);
        }
        entries.emplace_back(entry);
    }
    if (entries.empty()) {
        return std::nullopt;
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    // In byte order a folder comes before everything below it, so each entry only needs its own
    // ancestors looked up among those kept.
    std::unordered_set<std::string_view> kept_set;
    std::vector<std::string> kept;
    for (const auto& entry : entries) {
        bool inside = false;
        for (std::size_t slash = entry.find('/'); slash != std::string::npos && !inside;
             slash = entry.find('/', slash + 1)) {
            inside = kept_set.contains(std::string_view(entry).substr(0, slash));
        }
        if (!inside) {
            kept.push_back(entry);
            kept_set.insert(entry);
        }
    }
    if (kept.size() > scope_limit) {
        return std::nullopt;
    }
    return kept;
}

bool lies_under(std::string_view path, std::string_view folder) {
    if (folder.empty()) {
        return true;
    }
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool MissingFilter::is_missing(std::string_view path) const {
    if (nothing_missing) {
        return false;
    }
    if (scope && std::none_of(scope->begin(), scope->end(), [path](const std::string& folder) {
            return lies_under(path, folder);
        })) {
        return false;
    }
    if (seen.contains(path)) {
        return false;
    }
    return std::none_of(unusable.begin(), unusable.end(),
                        [path](const std::string& folder) { return lies_under(path, folder); });
}

std::vector<ExistingTrack> relocation_candidates(std::vector<ExistingTrack> candidates,
                                                 const MissingFilter& filter,
                                                 const ClaimedTracks& claimed) {
    std::erase_if(candidates, [&](const ExistingTrack& track) {
        return !filter.is_missing(track.relative_path) || claimed.contains(track.id);
    });
    return candidates;
}

} // namespace tarnwick::library::scan
