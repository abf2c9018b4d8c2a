// Songs by id (in the asked order, each once, or every one of them) and a song's lyrics.

#include "catalog/songs.hpp"

#include <algorithm>
#include <unordered_map>

#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/song_parts.hpp"
#include "catalog/visibility.hpp"
#include "storage/sqlite.hpp"
#include "util/sql_text.hpp"
#include "util/text.hpp"

namespace tarnwick::catalog {

namespace {

constexpr std::string_view kLyricsSql = util::sql<
    "SELECT t.id, t.title, t.artist_display, tl.lang, tl.synced, tl.content FROM track t ",
    kMemberJoin,
    " LEFT JOIN track_lyrics tl ON tl.track_id=t.id AND tl.library_id=t.library_id WHERE ",
    kVisibleToMember, " AND t.id=? ORDER BY tl.position">;

} // namespace

std::vector<storage::rows::SongItem>
query_songs(const storage::Database& db, const util::Uuid& account, const std::string& sql,
            const std::function<void(storage::Statement&)>& bind) {
    return catalog::rows_then_relations<storage::rows::SongItem>(
        db, account, sql, bind, storage::rows::collect_song_items, attach_song_relations);
}

std::vector<storage::rows::SongItem> load_distinct_songs(storage::Connection& conn,
                                                         std::span<const util::Uuid> track_ids,
                                                         const util::Uuid& account) {
    if (track_ids.empty()) {
        return {};
    }
    // Room for every row at once: a song row is large, and moving each one along as the list
    // grows cost more than decoding it in lists of thousands of songs.
    std::vector<storage::rows::SongItem> loaded = catalog::guarded([&] {
        auto stmt = conn.cached(load_sql());
        stmt.bind(1, account.to_string()).bind(2, catalog::id_array(track_ids));
        return storage::rows::collect_song_items(stmt, track_ids.size());
    });
    // Relations go onto the decoded rows, each track once, before any song is repeated.
    attach_song_relations(conn, loaded, account);
    return loaded;
}

std::vector<storage::rows::SongItem> load_songs(storage::Connection& conn,
                                                std::span<const util::Uuid> track_ids,
                                                const util::Uuid& account) {
    std::vector<storage::rows::SongItem> loaded = load_distinct_songs(conn, track_ids, account);
    if (loaded.empty()) {
        return loaded;
    }
    // Each song with the number of requested places still to fill.
    struct Place {
        std::size_t index = 0;
        std::size_t uses = 0;
    };
    std::unordered_map<util::Uuid, Place, util::UuidHash> by_id;
    by_id.reserve(loaded.size());
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        by_id.emplace(loaded[i].id, Place{i, 0});
    }
    bool repeated = false;
    for (const auto& id : track_ids) {
        if (auto found = by_id.find(id); found != by_id.end()) {
            repeated = repeated || found->second.uses > 0;
            ++found->second.uses;
        }
    }
    if (!repeated) {
        // Every song once: the rows are put in the requested order where they are, without a
        // second list of thousands of large rows.
        std::vector<std::size_t> target(loaded.size());
        std::size_t next = 0;
        for (const auto& id : track_ids) {
            if (auto found = by_id.find(id); found != by_id.end()) {
                target[found->second.index] = next++;
            }
        }
        for (std::size_t i = 0; i < loaded.size(); ++i) {
            while (target[i] != i) {
                const std::size_t to = target[i];
                std::swap(loaded[i], loaded[to]);
                std::swap(target[i], target[to]);
            }
        }
        return loaded;
    }
    // A song asked for more than once: the last place takes it by move, the earlier by copy.
    std::vector<storage::rows::SongItem> out;
    out.reserve(track_ids.size());
    for (const auto& id : track_ids) {
        if (auto found = by_id.find(id); found != by_id.end()) {
            storage::rows::SongItem& song = loaded[found->second.index];
            if (--found->second.uses == 0) {
                out.push_back(std::move(song));
            } else {
                out.push_back(song);
            }
        }
    }
    return out;
}

std::vector<storage::rows::SongItem> load_songs_exact(storage::Connection& conn,
                                                      std::span<const util::Uuid> track_ids,
                                                      const util::Uuid& account) {
    auto songs = load_songs(conn, track_ids, account);
    if (songs.size() != track_ids.size()) {
        throw util::ServiceError::not_found();
    }
    return songs;
}

std::vector<storage::rows::SongItem> songs_by_ids(const storage::Database& db,
                                                  std::span<const util::Uuid> track_ids,
                                                  const util::Uuid& account) {
    auto conn = catalog::guarded([&] { return db.acquire(); });
    return load_songs_exact(*conn, track_ids, account);
}

std::optional<storage::rows::StructuredLyrics>
no_remote_lyrics(const storage::Database&, const util::Uuid&, const util::Uuid&) {
    return std::nullopt;
}

storage::rows::LyricsList song_lyrics(const storage::Database& db, const util::Uuid& account,
                                      const util::Uuid& track, const RemoteLyrics& remote) {
    storage::rows::LyricsList out;
    out.trackId = track;
    out.structuredLyrics = catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kLyricsSql);
        stmt.bind(1, account.to_string()).bind(2, track.to_string());
        return storage::rows::StructuredLyrics::from_rows(stmt);
    });
    const bool has_text =
        std::any_of(out.structuredLyrics.begin(), out.structuredLyrics.end(), [](const auto& s) {
            return std::any_of(s.line.begin(), s.line.end(),
                               [](const auto& line) { return !util::trim(line.value).empty(); });
        });
    if (!has_text) {
        if (auto found = remote(db, account, track)) {
            out.structuredLyrics.clear();
            out.structuredLyrics.push_back(std::move(*found));
        }
    }
    return out;
}

} // namespace tarnwick::catalog
