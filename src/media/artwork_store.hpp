#pragma once

// Upkeep of the content-addressed artwork store: what a file name of the folder is, whether a
// file still holds the bytes its name promises, the one-time retyping of covers stored as "bin",
// and the sweep that deletes expired portrait searches and unreferenced rows, removes files no
// row owns (after an hour's grace) and reports what it cannot fix.
//
//     tasks.start("artwork store", [db, dir](std::stop_token stop) {
//         media::run_artwork_service(stop, db, dir);
//     });

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "storage/database.hpp"

namespace tarnwick::media {

inline constexpr std::string_view artwork_log_target = "tarnwick_server::services::artwork";

// How long an unreferenced file is left alone after its last change.
inline constexpr std::chrono::seconds unreferenced_grace{3600};
inline constexpr std::chrono::seconds sweep_period{86400};
// An unfinished portrait search older than this has lost its task.
inline constexpr std::int64_t unfinished_search_ms = 300000;

struct StoredFileName {
    enum class Kind { Cover, Thumbnail, Sized, Bin, Unrecognised };
    Kind kind = Kind::Unrecognised;
    std::string hash; // empty for Unrecognised
};

// Classifies one name of the folder: "<64 hex>.<ext with an image type>" a cover,
// "<64 hex>_1x.jpg"/"_2x.jpg" a thumbnail, "<64 hex>_<step>.jpg" a copy at one of the served
// sizes, "<64 hex>.bin" a bin cover; anything else (upper-case digits or extensions, "tiff",
// temporary names, sizes that are no step) is unrecognised.
StoredFileName parse_file_name(std::string_view name);

// True when the file reads whole and its BLAKE3 is the hash; any failure gives false.
bool file_matches_hash(const std::filesystem::path& path, std::string_view hash);

// The first of "jpg", "png", "webp" under which the folder holds a file of that type whose
// bytes match the hash.
std::optional<std::string> find_verified_copy(const std::filesystem::path& folder,
                                              std::string_view hash);

// Removes a file no row owns when it was last changed more than the grace ago (a future time
// keeps it); true when it was removed now.
bool remove_unreferenced_file(const std::filesystem::path& path);

// Gives the rows stored as "bin" their real type where the file or a verified copy allows it;
// the number of rows changed. Throws ServiceError Database.
std::uint64_t retype_bin_covers(const storage::Database& db, const std::filesystem::path& folder);

struct SweepReport {
    std::uint64_t rows = 0;
    std::uint64_t covers = 0;
    std::uint64_t thumbnails = 0;
    std::uint64_t sized = 0; // copies at a served size
    std::uint64_t dead_links = 0;
    std::uint64_t unknown = 0;
};

// One sweep. Throws ServiceError Database (the deletes, the read of the rows) or Unavailable
// (the folder cannot be listed or walked).
// A stop request ends the walk early, with the counts so far.
SweepReport sweep_store(const storage::Database& db, const std::filesystem::path& folder,
                        const std::stop_token& stop = {});

// A sweep whose outcome is logged (INFO only when a count moved); never throws.
void sweep_and_log(const storage::Database& db, const std::filesystem::path& folder,
                   const std::stop_token& stop = {});

// The artwork store's background service: the retyping once, a sweep at once and then one every
// period, until `stop`.
void run_artwork_service(std::stop_token stop, storage::Database db, std::filesystem::path folder);

// Boot's clean-up: the searches no task will finish (every unfinished one); how many went.
std::uint64_t drop_unfinished_searches(const storage::Database& db);

} // namespace tarnwick::media
