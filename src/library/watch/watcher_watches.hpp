#pragma once

// The watched library set: which library roots the watcher watches, which libraries file their
// changes by folder, and which roots could not be watched; and the paths that belong to a
// library. Used by the watcher's thread alone.

#include "library/watch/notifier.hpp"
#include "storage/database.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/uuid.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnwick::library::watch {

inline constexpr std::string_view log_target = "tarnwick_server::library::watcher";

using WatchedLibraries = std::unordered_map<util::Uuid, storage::rows::LibraryRoot, util::UuidHash>;

struct WatchSets {
    WatchedLibraries watched;                              // roots watched now
    std::unordered_set<util::Uuid, util::UuidHash> scoped; // changes filed by folder
    std::unordered_map<util::Uuid, std::filesystem::path, util::UuidHash> unwatchable;
};

// Whether `path` is `base` or lies below it, comparing whole components (so "/music" does not
// contain "/music2", and "/music/" equals "/music").
bool path_within(const std::filesystem::path& base, const std::filesystem::path& path);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The library a changed path belongs to: the watched library with the deepest root containing
// it (greater id in byte order among equals), skipping a library when the path lies in its
// uploads folder (".tarnwick-managed" right below its root). Nothing when none contains it.
std::optional<util::Uuid> deepest_library_for_path(const WatchedLibraries& watched,
                                                   const std::filesystem::path& path);

// The folder a changed path makes due for scanning, relative to the root with "/" between
// names: the path itself when it is a real folder (not a link), else its parent. Nothing for
// the root itself, a path outside the root, or a name that is not valid UTF-8.
std::optional<std::string> changed_folder(const std::filesystem::path& root,
                                          const std::filesystem::path& path);

// The ids in `watched` that are not wanted, or wanted with another root.
std::vector<util::Uuid> next_watched(const WatchedLibraries& watched,
                                     const WatchedLibraries& wanted);

// The ids (ascending in byte order) of the watched libraries whose root contains the path or
// lies inside it.
std::vector<util::Uuid> libraries_touching_path(const WatchedLibraries& watched,
                                                const std::filesystem::path& path);

// Brings the sets in line with the libraries that want watching. Logs its failures.
void refresh_watches(const storage::Database& db, Notifier& notifier, WatchSets& sets);

bool id_less(const util::Uuid& a, const util::Uuid& b);

} // namespace tarnwick::library::watch
