#include "library/watch/watcher_watches.hpp"

#include "storage/decode.hpp"
#include "util/logging.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <sys/stat.h>
#include <tuple>

namespace tarnwick::library::watch {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view uploads_folder = ".tarnwick-managed";

constexpr std::string_view wanted_libraries_sql =
    "SELECT id, name, root_path, follow_links FROM library WHERE watch = 1 ORDER BY created_at";

// The path's components after lexical normalisation, without the empty one a trailing
// separator leaves.
std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path.lexically_normal()) {
        if (!part.empty()) {
            parts.push_back(part.native());
        }
    }
    return parts;
}

bool starts_with(const std::vector<std::string>& parts, const std::vector<std::string>& prefix) {
    return prefix.size() <= parts.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

} // namespace

bool id_less(const util::Uuid& a, const util::Uuid& b) {
    return a.bytes < b.bytes;
}

bool path_within(const fs::path& base, const fs::path& path) {
    return starts_with(components(path), components(base));
}

bool same_path(const fs::path& a, const fs::path& b) {
    return components(a) == components(b);
}

std::optional<util::Uuid> deepest_library_for_path(const WatchedLibraries& watched,
                                                   const fs::path& path) {
    const auto parts = components(path);
    std::optional<util::Uuid> best;
    std::size_t best_depth = 0;
    for (const auto& [id, library] : watched) {
        const auto root = components(library.root_path);
        if (!starts_with(parts, root)) {
            continue;
        }
        if (parts.size() > root.size() && parts[root.size()] == uploads_folder) {
            continue; // the library's own uploads: never a change for it
        }
        if (!best || root.size() > best_depth ||
            (root.size() == best_depth && id_less(*best, id))) {
            best = id;
            best_depth = root.size();
        }
    }
    return best;
}

std::optional<std::string> changed_folder(const fs::path& root, const fs::path& path) {
    fs::path folder = path.lexically_normal();
    if (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path(); // a trailing separator
    }
    struct stat info {};
    const bool is_folder = ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (!is_folder) {
        if (!folder.has_relative_path()) {
            return std::nullopt; // "/" has no parent
        }
        folder = folder.parent_path();
    }
    const auto parts = components(folder);
    const auto base = components(root);
    if (!starts_with(parts, base) || parts.size() == base.size()) {
        return std::nullopt;
    }
    std::string relative;
    for (auto part = parts.begin() + static_cast<std::ptrdiff_t>(base.size()); part != parts.end();
         ++part) {
        if (*part == "." || *part == ".." || *part == "/" || !util::is_valid_utf8(*part)) {
            return std::nullopt;
        }
        if (!relative.empty()) {
            relative += '/';
        }
        relative += *part;
    }
    return relative;
}

std::vector<util::Uuid> next_watched(const WatchedLibraries& watched,
                                     const WatchedLibraries& wanted) {
    std::vector<util::Uuid> stale;
    for (const auto& [id, library] : watched) {
        const auto found = wanted.find(id);
        if (found == wanted.end() || !same_path(found->second.root_path, library.root_path)) {
            stale.push_back(id);
        }
    }
    return stale;
}

std::vector<util::Uuid> libraries_touching_path(const WatchedLibraries& watched,
                                                const fs::path& path) {
    const auto parts = components(path);
    std::vector<util::Uuid> touching;
    for (const auto& [id, library] : watched) {
        const auto root = components(library.root_path);
        if (starts_with(parts, root) || starts_with(root, parts)) {
            touching.push_back(id);
        }
    }
    std::sort(touching.begin(), touching.end(), id_less);
    return touching;
}

namespace {

void unwatch_quietly(Notifier& notifier, const fs::path& root) {
    try {
        notifier.unwatch(root);
    } catch (const std::exception&) {
        // Nothing held there, or already gone: either way nothing is watched.
    }
}

// Watches again every library touching a path that lost a watch, shallowest roots first; a
// failure moves the library to the unwatchable ones and its root onto the stack.
void rewatch_around(Notifier& notifier, WatchSets& sets, std::vector<fs::path> stack) {
    while (!stack.empty()) {
        const fs::path path = std::move(stack.back());
        stack.pop_back();
        std::vector<std::tuple<std::size_t, util::Uuid, fs::path>> order;
        for (const auto& id : libraries_touching_path(sets.watched, path)) {
            const auto& root = sets.watched.at(id).root_path;
            order.emplace_back(components(root).size(), id, root);
        }
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
            if (std::get<0>(a) != std::get<0>(b)) {
                return std::get<0>(a) < std::get<0>(b);
            }
            if (std::get<1>(a) != std::get<1>(b)) {
                return id_less(std::get<1>(a), std::get<1>(b));
            }
            return std::get<2>(a).native() < std::get<2>(b).native();
        });
        for (const auto& [depth, id, root] : order) {
            if (!sets.watched.contains(id)) {
                continue;
            }
            try {
                notifier.watch(root, true);
            } catch (const std::exception& error) {
                unwatch_quietly(notifier, root);
                util::log_warn(log_target,
                               "the library cannot be watched again; it is scanned on the "
                               "interval only",
                               {{"library_id", id.to_string()}, {"error", error.what()}});
                sets.watched.erase(id);
                sets.unwatchable[id] = root;
                stack.push_back(root);
            }
        }
    }
}

} // namespace

void refresh_watches(const storage::Database& db, Notifier& notifier, WatchSets& sets) {
    std::vector<storage::rows::LibraryWatchRow> rows;
    try {
        auto connection = db.acquire();
        auto stmt = connection->cached(wanted_libraries_sql);
        rows = storage::collect_rows<storage::rows::LibraryWatchRow>(
            stmt,
            [](const storage::Row& row) { return storage::rows::LibraryWatchRow::from_row(row); });
    } catch (const std::exception& error) {
        util::log_warn(log_target, "could not list the libraries to watch",
                       {{"error", error.what()}});
        return;
    }
    sets.scoped.clear();
    WatchedLibraries wanted;
    for (auto& row : rows) {
        if (!row.follow_links) {
            sets.scoped.insert(row.root.id);
        }
        const auto id = row.root.id;
        wanted.insert_or_assign(id, std::move(row.root));
    }

    std::vector<fs::path> stack;
    for (const auto& id : next_watched(sets.watched, wanted)) {
        auto root = sets.watched.at(id).root_path;
        sets.watched.erase(id);
        unwatch_quietly(notifier, root);
        stack.push_back(std::move(root));
    }
    std::erase_if(sets.unwatchable, [&](const auto& entry) {
        const auto found = wanted.find(entry.first);
        return found == wanted.end() || !same_path(found->second.root_path, entry.second);
    });
    for (const auto& [id, library] : wanted) {
        if (sets.watched.contains(id) || sets.unwatchable.contains(id)) {
            continue;
        }
        try {
            notifier.watch(library.root_path, true);
        } catch (const std::exception& error) {
            unwatch_quietly(notifier, library.root_path);
            util::log_warn(log_target,
                           "the library cannot be watched; it is scanned on the interval only",
                           {{"library_id", id.to_string()}, {"error", error.what()}});
            stack.push_back(library.root_path);
            sets.unwatchable[id] = library.root_path;
            continue;
        }
        util::log_debug(log_target, "watching the library for changes",
                        {{"library_id", id.to_string()}});
        sets.watched[id] = library;
    }
    rewatch_around(notifier, sets, std::move(stack));
}

} // namespace tarnwick::library::watch
