#include "media/artwork_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/file_io.hpp"
#include "core/hashing.hpp"
#include "core/thumbnails.hpp"
#include "media/media_headers.hpp"
#include "services/artwork/artist_images.hpp"
#include "storage/decode.hpp"
#include "storage/service_call.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/saturating.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"
#include "util/ticker.hpp"

namespace tarnwick::media {

namespace {

// Images never pass 10 MiB when they come from outside; scanned covers may be larger, but the
// store reads no file that could exhaust memory.
constexpr std::size_t kMaxStoredBytes = std::size_t{1} << 30;

// The rows none of the eight counted columns names. The enrichment cache's two columns do not
// keep a row; they are cleared by hand below, because the sweep deletes with the foreign-key
// actions off: none of the catalogue's artwork columns has an index, and SQLite would scan each
// child table once per deleted row.
constexpr std::string_view kDoomedSql =
    "INSERT INTO temp.sweep_doomed (hash) SELECT hash FROM artwork WHERE hash NOT IN ("
    "SELECT artwork_hash FROM artist WHERE artwork_hash IS NOT NULL "
    "UNION SELECT fanart_hash FROM artist WHERE fanart_hash IS NOT NULL "
    "UNION SELECT artwork_hash FROM album WHERE artwork_hash IS NOT NULL "
    "UNION SELECT artwork_hash FROM track WHERE artwork_hash IS NOT NULL "
    "UNION SELECT artwork_hash FROM artist_image_choice "
    "UNION SELECT artwork_hash FROM artist_image_candidate "
    "UNION SELECT artwork_hash FROM podcast_channel WHERE artwork_hash IS NOT NULL "
    "UNION SELECT artwork_hash FROM radio_station WHERE artwork_hash IS NOT NULL)";
constexpr std::string_view kClearCacheImagesSql =
    "UPDATE metadata_artist SET image_hash=NULL WHERE image_hash IN "
    "(SELECT hash FROM temp.sweep_doomed)";
constexpr std::string_view kClearCacheFanartSql =
    "UPDATE metadata_artist SET fanart_hash=NULL WHERE fanart_hash IN "
    "(SELECT hash FROM temp.sweep_doomed)";
constexpr std::string_view kDeleteDoomedSql =
    "DELETE FROM artwork WHERE hash IN (SELECT hash FROM temp.sweep_doomed)";

std::optional<std::string> read_file(const std::filesystem::path& path, int* error = nullptr) {
    try {
        return core::read_whole_file(path, kMaxStoredBytes);
    } catch (const core::IoError& e) {
        if (error) {
            *error = e.code();
        }
        return std::nullopt;
    } catch (const std::exception&) {
        if (error) {
            *error = EIO;
        }
        return std::nullopt;
    }
}

std::filesystem::path file_of(const std::filesystem::path& folder, std::string_view hash,
                              std::string_view extension) {
    return folder / (std::string(hash) + "." + std::string(extension));
}

using util::saturating_sub;

enum class Action { Update, UpdateThenRemoveBin, Skip };

// Removes the bin file after its row was retyped; a file already gone is fine.
void remove_retyped_bin(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::remove(path, error) && error &&
        error != std::errc::no_such_file_or_directory) {
        util::log_warn(artwork_log_target, "cannot remove a retyped cover's bin file",
                       {{"error", error.message()}});
    }
}

std::pair<Action, std::string> decide(const std::filesystem::path& folder,
                                      const std::string& hash) {
    const auto bin = file_of(folder, hash, "bin");
    int read_error = 0;
    const auto bytes = read_file(bin, &read_error);
    if (!bytes) {
        if (read_error == ENOENT) {
            if (auto copy = find_verified_copy(folder, hash)) {
                return {Action::Update, *copy};
            }
            return {Action::Skip, {}};
        }
        util::log_warn(artwork_log_target, "cannot read a cover stored as bin",
                       {{"error", std::error_code(read_error, std::generic_category()).message()}});
        return {Action::Skip, {}};
    }
    if (const auto magic = services::artwork::extension_from_magic(*bytes)) {
        const std::string extension(*magic);
        const auto typed = file_of(folder, hash, extension);
        if (std::filesystem::exists(typed) && file_matches_hash(typed, hash)) {
            return {Action::UpdateThenRemoveBin, extension};
        }
        if (core::extract::hash_bytes(*bytes) == hash) {
            std::error_code error;
            std::filesystem::rename(bin, typed, error);
            if (error) {
                util::log_warn(artwork_log_target, "cannot rename a cover stored as bin",
                               {{"error", error.message()}});
                return {Action::Skip, {}};
            }
            return {Action::Update, extension};
        }
        util::log_warn(artwork_log_target, "no copy of a cover stored as bin matches its hash",
                       {{"hash", hash}});
        return {Action::Skip, {}};
    }
    if (auto copy = find_verified_copy(folder, hash)) {
        return {Action::UpdateThenRemoveBin, *copy};
    }
    return {Action::Skip, {}};
}

} // namespace

StoredFileName parse_file_name(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    const std::string_view stem = name.substr(0, dot);
    const std::string_view extension = name.substr(dot + 1);
    if (extension == "jpg" && stem.size() >= 3 &&
        (stem.ends_with("_1x") || stem.ends_with("_2x"))) {
        if (stem.size() == 67 && core::extract::is_hash_text(stem.substr(0, 64))) {
            return {StoredFileName::Kind::Thumbnail, std::string(stem.substr(0, 64))};
        }
        return {};
    }
    if (extension == "jpg" && stem.size() > 65 && stem[64] == '_' &&
        core::extract::is_hash_text(stem.substr(0, 64))) {
        // A copy at a size: 1..max_size in decimal, as `sized_path` writes it.
        const std::string_view size = stem.substr(65);
        if (size.size() > 5 || size.front() == '0' ||
            size.find_first_not_of("0123456789") != std::string_view::npos ||
            std::stoi(std::string(size)) > core::artwork::cover_sizes::max_size) {
            return {};
        }
        return {StoredFileName::Kind::Sized, std::string(stem.substr(0, 64))};
    }
    if (!core::extract::is_hash_text(stem)) {
        return {};
    }
    if (extension == "bin") {
        return {StoredFileName::Kind::Bin, std::string(stem)};
    }
    if (media::image_content_type(extension)) {
        return {StoredFileName::Kind::Cover, std::string(stem)};
    }
    return {};
}

bool file_matches_hash(const std::filesystem::path& path, std::string_view hash) {
    const auto bytes = read_file(path);
    return bytes && core::extract::hash_bytes(*bytes) == hash;
}

std::optional<std::string> find_verified_copy(const std::filesystem::path& folder,
                                              std::string_view hash) {
    for (const std::string_view extension : {"jpg", "png", "webp"}) {
        const auto bytes = read_file(file_of(folder, hash, extension));
        if (!bytes) {
            continue;
        }
        const auto magic = services::artwork::extension_from_magic(*bytes);
        if (magic && *magic == extension && core::extract::hash_bytes(*bytes) == hash) {
            return std::string(extension);
        }
    }
    return std::nullopt;
}

bool remove_unreferenced_file(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return false;
    }
    const std::int64_t modified_ms =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    const std::int64_t now = util::now_millis();
    const std::int64_t grace_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(unreferenced_grace).count();
    // Strictly more than the grace: a file exactly an hour old (or dated ahead) stays.
    if (modified_ms > now || now - modified_ms <= grace_ms) {
        return false;
    }
    std::error_code error;
    if (std::filesystem::remove(path, error)) {
        return true;
    }
    if (error && error != std::errc::no_such_file_or_directory) {
        util::log_warn(artwork_log_target, "cannot remove an unreferenced artwork file",
                       {{"error", error.message()}});
    }
    return false;
}

std::uint64_t retype_bin_covers(const storage::Database& db, const std::filesystem::path& folder) {
    std::vector<std::string> hashes = storage::service_call([&] {
        std::vector<std::string> out;
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT hash FROM artwork WHERE format='bin'");
        while (stmt.step()) {
            out.push_back(storage::col_text(stmt.row(), "hash"));
        }
        return out;
    });
    std::uint64_t retyped = 0;
    for (const auto& hash : hashes) {
        if (!core::extract::is_hash_text(hash)) {
            continue;
        }
        const auto [action, extension] = decide(folder, hash);
        if (action == Action::Skip) {
            continue;
        }
        const bool changed = storage::service_call([&, ext = extension] {
            auto guard = storage::write_lock(db);
            auto tx = storage::begin_immediate(db);
            auto update = tx->cached("UPDATE artwork SET format=? WHERE hash=? AND format='bin'");
            update.bind(1, ext).bind(2, hash);
            const bool any = update.run() > 0;
            tx.commit();
            return any;
        });
        if (!changed) {
            continue;
        }
        ++retyped;
        if (action == Action::UpdateThenRemoveBin) {
            remove_retyped_bin(file_of(folder, hash, "bin"));
        }
    }
    return retyped;
}

SweepReport sweep_store(const storage::Database& db, const std::filesystem::path& folder,
                        const std::stop_token& stop) {
    SweepReport report;
    storage::service_call([&] {
        auto guard = storage::write_lock(db);
        auto conn = db.acquire();
        // The connection goes back to the pool as it came: foreign keys on, no transaction.
        struct Restore {
            storage::Connection& conn;
            bool committed = false;
            ~Restore() {
                try {
                    if (!committed) {
                        conn.exec("ROLLBACK");
                    }
                } catch (const storage::Error&) {
                }
                try {
                    conn.exec("PRAGMA foreign_keys = ON");
                } catch (const storage::Error&) {
                }
            }
        };
        conn->exec("PRAGMA foreign_keys = OFF");
        conn->exec("BEGIN IMMEDIATE");
        Restore restore{*conn};
        const std::int64_t now = util::now_millis();
        // Expired searches first, so that their previews go in this same sweep. Their candidates
        // go with them (the cascade is not run with the keys off, so it is done here).
        conn->exec("CREATE TEMP TABLE IF NOT EXISTS sweep_searches (id TEXT PRIMARY KEY)");
        conn->exec("CREATE TEMP TABLE IF NOT EXISTS sweep_doomed (hash TEXT PRIMARY KEY)");
        conn->exec("DELETE FROM temp.sweep_searches; DELETE FROM temp.sweep_doomed");
        auto searches = conn->cached(
            "INSERT INTO temp.sweep_searches (id) SELECT id FROM artist_image_search WHERE "
            "(complete=1 AND expires_at<=?) OR (complete=0 AND searched_at<=?)");
        searches.bind(1, now).bind(2, saturating_sub(now, unfinished_search_ms));
        searches.run();
        conn->exec("DELETE FROM artist_image_candidate WHERE search_id IN "
                   "(SELECT id FROM temp.sweep_searches)");
        conn->exec("DELETE FROM artist_image_search WHERE id IN "
                   "(SELECT id FROM temp.sweep_searches)");
        conn->cached(kDoomedSql).run();
        conn->cached(kClearCacheImagesSql).run();
        conn->cached(kClearCacheFanartSql).run();
        report.rows = static_cast<std::uint64_t>(conn->cached(kDeleteDoomedSql).run());
        conn->exec("DELETE FROM temp.sweep_searches; DELETE FROM temp.sweep_doomed");
        conn->exec("COMMIT");
        restore.committed = true;
    });
    // Read after the commit: rows added from here on are not in this view, and their files are
    // younger than the grace.
    std::map<std::string, std::string> formats = storage::service_call([&] {
        std::map<std::string, std::string> out;
        auto conn = db.acquire();
        auto stmt = conn->cached("SELECT hash, format FROM artwork");
        while (stmt.step()) {
            out.emplace(storage::col_text(stmt.row(), "hash"),
                        storage::col_text(stmt.row(), "format"));
        }
        return out;
    });
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) {
            return report;
        }
        util::log_warn(artwork_log_target, "cannot read the artwork store",
                       {{"error", error.message()}});
        throw util::ServiceError::unavailable();
    }
    std::set<std::string> found;
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error) {
            break;
        }
        if (stop.stop_requested()) {
            return report; // the walk is incomplete: no dead link can be told
        }
        const auto& path = entries->path();
        const std::string name = path.filename().string();
        const StoredFileName parsed = parse_file_name(name);
        const auto row = formats.find(parsed.hash);
        const bool has_row =
            parsed.kind != StoredFileName::Kind::Unrecognised && row != formats.end();
        switch (parsed.kind) {
        case StoredFileName::Kind::Cover:
            if (has_row) {
                found.insert(parsed.hash);
            } else if (remove_unreferenced_file(path)) {
                ++report.covers;
            }
            break;
        case StoredFileName::Kind::Thumbnail:
            if (!has_row && remove_unreferenced_file(path)) {
                ++report.thumbnails;
            }
            break;
        case StoredFileName::Kind::Sized:
            // A copy goes with its stored image's row.
            if (!has_row && remove_unreferenced_file(path)) {
                ++report.sized;
            }
            break;
        case StoredFileName::Kind::Bin:
            if (!has_row) {
                if (remove_unreferenced_file(path)) {
                    ++report.covers;
                }
            } else if (row->second == "bin") {
                found.insert(parsed.hash);
            } else if (file_matches_hash(file_of(folder, parsed.hash, row->second), parsed.hash) &&
                       remove_unreferenced_file(path)) {
                ++report.covers;
            }
            break;
        case StoredFileName::Kind::Unrecognised:
            // A write's temporary file that never became a stored image.
            if (name.ends_with(".part") || name.ends_with(".partial") ||
                name.ends_with(".replaced")) {
                if (remove_unreferenced_file(path)) {
                    ++report.covers;
                }
                break;
            }
            util::log_warn(artwork_log_target, "unrecognised file left in the artwork store",
                           {{"file", util::to_valid_utf8(name)}});
            ++report.unknown;
            break;
        }
    }
    if (error) {
        util::log_warn(artwork_log_target, "cannot walk the artwork store",
                       {{"error", error.message()}});
        throw util::ServiceError::unavailable();
    }
    for (const auto& [hash, format] : formats) {
        if (!found.contains(hash)) {
            util::log_warn(artwork_log_target,
                           "an artwork row names a file the store does not hold", {{"hash", hash}});
            ++report.dead_links;
        }
    }
    return report;
}

void sweep_and_log(const storage::Database& db, const std::filesystem::path& folder,
                   const std::stop_token& stop) {
    try {
        const SweepReport r = sweep_store(db, folder, stop);
        if (r.rows + r.covers + r.thumbnails + r.sized + r.dead_links + r.unknown > 0) {
            util::log_info(artwork_log_target, "artwork store swept",
                           {{"rows", r.rows},
                            {"covers", r.covers},
                            {"thumbnails", r.thumbnails},
                            {"dead_links", r.dead_links},
                            {"unknown", r.unknown},
                            {"sized", r.sized}});
        }
    } catch (const std::exception& e) {
        util::log_warn(artwork_log_target, "could not sweep the artwork store",
                       {{"error", e.what()}});
    }
}

void run_artwork_service(std::stop_token stop, storage::Database db, std::filesystem::path folder) {
    try {
        const std::uint64_t retyped = retype_bin_covers(db, folder);
        if (retyped > 0) {
            util::log_info(artwork_log_target, "covers stored as bin retyped",
                           {{"retyped", retyped}});
        }
    } catch (const std::exception& e) {
        util::log_warn(artwork_log_target, "could not retype the covers stored as bin",
                       {{"error", e.what()}});
    }
    util::run_every(stop, sweep_period, [&] { sweep_and_log(db, folder, stop); });
}

std::uint64_t drop_unfinished_searches(const storage::Database& db) {
    return storage::service_call([&] {
        auto guard = storage::write_lock(db);
        auto conn = db.acquire();
        auto stmt = conn->cached("DELETE FROM artist_image_search WHERE complete=0");
        return static_cast<std::uint64_t>(stmt.run());
    });
}

} // namespace tarnwick::media
