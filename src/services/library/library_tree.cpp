#include "services/library/library_tree.hpp"

#include <algorithm>
#include <numeric>

#include "catalog/libraries.hpp"
#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "storage/collation.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::library {

namespace {

constexpr std::size_t kMaxFolderCodePoints = 4096;

// UTF-8 characters: every byte that is not a continuation byte starts one.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::optional<FolderPath> parse_folder_path(std::string_view text) {
    if (text.empty()) {
        return FolderPath{};
    }
    if (code_points(text) > kMaxFolderCodePoints) {
        return std::nullopt;
    }
    if (text.find('\0') != std::string_view::npos || text.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        const std::string_view segment = text.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return std::nullopt;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    FolderPath folder;
    folder.path = std::string(text);
    folder.prefix = folder.path + "/";
    folder.upper_bound = folder.path + "0";
    return folder;
}

std::int64_t substr_start(const FolderPath& folder) {
    return static_cast<std::int64_t>(code_points(folder.prefix)) + 1;
}

namespace {

// The folder that holds uploaded files, at the library's root: listed by artist, title and id
// rather than by file name, which is generated there.
constexpr std::string_view kManagedFolder = ".tarnwick-managed";

// The candidate tracks: the caller's library's available tracks at or beneath the folder, found
// by a range on (library_id, relative_path). Binds: 1 account, 2 library, 3 the substr start,
// 4 the prefix, then 5 the upper bound when the folder has one.
std::string candidates(bool bounded) {
    std::string where = " WHERE " + std::string(catalog::kVisibleToFirst.view()) +
                        " AND t.library_id=?2 AND t.relative_path >= ?4";
    if (bounded) {
        where += " AND t.relative_path < ?5";
    }
    return where;
}

// Every available path at or beneath the folder, in byte order, from the disk tree index alone
// (track_disk_tree_idx). Binds as `candidates_sql`, without the substr start.
const std::string& paths_sql(bool bounded) {
    static const auto build = [](bool with_bound) {
        return "SELECT t.relative_path FROM track t " + std::string(catalog::kMemberJoin.view()) +
               candidates(with_bound);
    };
    static const std::string root = build(false);
    static const std::string folder = build(true);
    return bounded ? folder : root;
}

const std::string& track_sql(bool bounded, bool managed) {
    static const auto build = [](bool with_bound, std::string_view order) {
        return std::string(catalog::kSongProjection) + candidates(with_bound) +
               " AND instr(substr(t.relative_path,?3),'/')=0 ORDER BY " + std::string(order) +
               " LIMIT ?6 OFFSET ?7";
    };
    static const std::string by_path_root = build(false, "t.relative_path COLLATE natural_order");
    static const std::string by_path = build(true, "t.relative_path COLLATE natural_order");
    static const std::string managed_sql =
        build(false, "t.artist_display IS NULL, t.artist_display COLLATE NOCASE, "
                     "COALESCE(ovr.title, t.title) COLLATE NOCASE, t.id");
    if (managed) {
        return managed_sql;
    }
    return bounded ? by_path : by_path_root;
}

void bind_candidates(storage::Statement& stmt, const util::Uuid& account,
                     const util::Uuid& library_id, const FolderPath& folder) {
    stmt.bind(1, account.to_string())
        .bind(2, library_id.to_string())
        .bind(3, substr_start(folder))
        .bind(4, folder.prefix);
    if (folder.upper_bound) {
        stmt.bind(5, *folder.upper_bound);
    }
}

std::string_view file_name(std::string_view relative_path) {
    const std::size_t slash = relative_path.rfind('/');
    return slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
}

// The folder's sub-folders with their counts, and the number of tracks directly in it. The
// paths beneath one sub-folder all begin with the folder's prefix, the sub-folder's name and
// "/", so in byte order they form one run (the paths lying directly in the folder may stand
// between runs, never inside one): each run is counted as it passes, with no grouping sort, and
// the sub-folders are put in natural order after. Names are compared byte for byte. Only the
// sub-folders up to the end of the page (`offset` + `limit`) are kept, in order: the others
// cannot fall on it, so they are counted but neither ordered nor given their path.
void read_folders(const storage::Database& db, const util::Uuid& account,
                  const util::Uuid& library_id, const FolderPath& folder, std::int64_t offset,
                  std::int64_t limit, DiskListing& listing) {
    auto conn = db.acquire();
    auto stmt = conn->cached(paths_sql(folder.upper_bound.has_value()));
    stmt.bind(1, account.to_string()).bind(2, library_id.to_string()).bind(4, folder.prefix);
    if (folder.upper_bound) {
        stmt.bind(5, *folder.upper_bound);
    }
    auto& folders = listing.folders;
    for (storage::Row row : stmt.rows()) {
        // The range holds only paths that begin with the prefix, byte for byte.
        const std::string_view rest = row.text(0).substr(folder.prefix.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) {
            ++listing.track_total;
            continue;
        }
        const std::string_view name = rest.substr(0, slash);
        if (folders.empty() || folders.back().name != name) {
            DiskFolder entry;
            entry.name = std::string(name);
            folders.push_back(std::move(entry));
        }
        DiskFolder& entry = folders.back();
        ++entry.nested_track_count;
        if (rest.find('/', slash + 1) == std::string_view::npos) {
            ++entry.track_count;
        }
    }
    listing.folder_total = static_cast<std::int64_t>(folders.size());
    const std::size_t kept =
        offset >= listing.folder_total
            ? 0
            : static_cast<std::size_t>(std::min(listing.folder_total, offset + limit));
    // Ordered by index, so that the entries are moved once, into their place.
    std::vector<std::size_t> order(folders.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto before = [&](std::size_t a, std::size_t b) {
        return storage::compare_natural(folders[a].name, folders[b].name) < 0;
    };
    if (kept < order.size()) {
        std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept),
                         order.end(), before);
    }
    std::sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), before);
    std::vector<DiskFolder> chosen;
    chosen.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        chosen.push_back(std::move(folders[order[i]]));
        chosen.back().path = folder.prefix + chosen.back().name;
    }
    folders = std::move(chosen);
}

std::vector<DiskTrack> read_tracks(const storage::Database& db, const util::Uuid& account,
                                   const util::Uuid& library_id, const FolderPath& folder,
                                   std::int64_t limit, std::int64_t offset) {
    std::vector<DiskTrack> tracks;
    {
        auto conn = db.acquire();
        auto stmt =
            conn->cached(track_sql(folder.upper_bound.has_value(), folder.path == kManagedFolder));
        bind_candidates(stmt, account, library_id, folder);
        stmt.bind(6, limit).bind(7, offset);
        for (storage::Row row : stmt.rows()) {
            tracks.push_back({std::string(file_name(row.text("relative_path"))),
                              storage::rows::SongItem::from_row(row)});
        }
    }
    if (tracks.empty()) {
        return tracks;
    }
    std::vector<storage::rows::SongItem> songs;
    songs.reserve(tracks.size());
    for (auto& track : tracks) {
        songs.push_back(std::move(track.song));
    }
    {
        auto conn = db.acquire();
        catalog::attach_song_relations(*conn, songs, account);
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].song = std::move(songs[i]);
    }
    return tracks;
}

} // namespace

DiskListing list_level(const storage::Database& db, const util::Uuid& account,
                       const util::Uuid& library_id, std::string_view folder_text,
                       std::int64_t offset, std::int64_t limit) {
    if (offset < 0 || limit < 1 || limit > kMaxTreePage) {
        throw util::ServiceError::invalid();
    }
    const auto folder = parse_folder_path(folder_text);
    if (!folder) {
        throw util::ServiceError::invalid();
    }
    if (!catalog::member_library(db, account, library_id)) {
        throw util::ServiceError::not_found();
    }
    return catalog::guarded([&] {
        DiskListing listing;
        listing.path = folder->path;
        read_folders(db, account, library_id, *folder, offset, limit, listing);
        if (!folder->path.empty() && listing.folder_total == 0 && listing.track_total == 0) {
            throw util::ServiceError::not_found();
        }
        // The page runs over the folders first, then the tracks.
        auto& folders = listing.folders;
        const auto skipped = std::min(offset, static_cast<std::int64_t>(folders.size()));
        folders.erase(folders.begin(), folders.begin() + skipped);
        if (static_cast<std::int64_t>(folders.size()) > limit) {
            folders.resize(static_cast<std::size_t>(limit));
        }
        const std::int64_t room = limit - static_cast<std::int64_t>(folders.size());
        const std::int64_t track_offset = std::max<std::int64_t>(offset - listing.folder_total, 0);
        if (room > 0 && track_offset < listing.track_total) {
            listing.tracks = read_tracks(db, account, library_id, *folder, room, track_offset);
        }
        return listing;
    });
}

} // namespace tarnwick::services::library
