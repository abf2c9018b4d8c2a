// The lists of songs and their counts (by any ordering, a page at a time) and the songs of a
// genre: each ordering read in the form that costs least, and the deep pages of the title
// order sliced from the remembered order.

#include "catalog/browse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "catalog/read_support.hpp"
#include "catalog/remembered.hpp"
#include "catalog/song_parts.hpp"
#include "catalog/songs.hpp"
#include "core/names.hpp"
#include "storage/sqlite.hpp"
#include "storage/verified_cache.hpp"

namespace tarnwick::catalog {

namespace {

// The songs of one genre come in two forms with the same answer. Walking the title order and
// testing each song against the genre's set costs about the page's end over the genre's share of
// the library; collecting the genre's songs and sorting them costs about their count with a row
// read each (some sixteen times an index step). The smaller expected cost decides.
bool walk_for_genre(storage::Connection& conn, std::string_view canonical, std::int64_t offset,
                    std::int64_t limit) {
    if (limit < 0) {
        return false;
    }
    auto stmt = conn.cached("SELECT (SELECT COUNT(*) FROM track_genre tg JOIN genre g ON "
                            "g.id=tg.genre_id WHERE g.canonical_name=?1), (SELECT "
                            "COALESCE(MAX(rowid), 0) FROM track)");
    stmt.bind(1, std::string(canonical));
    if (!stmt.step()) {
        return false;
    }
    const double in_genre = static_cast<double>(stmt.row().integer(0));
    const double tracks = static_cast<double>(stmt.row().integer(1));
    return in_genre * in_genre * 16.0 >=
           (static_cast<double>(offset) + static_cast<double>(limit)) * tracks;
}

// The account's next smaller play count than ?2, and how many of its songs (at most ?3) were
// played exactly ?2 times: the buckets of the frequent songs.
constexpr std::string_view kNextPlayCount =
    "SELECT play_count FROM play_summary WHERE user_id=?1 AND play_count < ?2 ORDER BY "
    "play_count DESC LIMIT 1";
constexpr std::string_view kBucketSize =
    "SELECT COUNT(*) FROM (SELECT 1 FROM play_summary WHERE user_id=?1 AND play_count=?2 LIMIT "
    "?3)";

// The ids of one page of frequent songs, read on `conn` inside the caller's read transaction.
std::vector<util::Uuid> frequent_page(storage::Connection& conn, const std::string& account,
                                      const std::optional<std::string>& filter, std::int64_t offset,
                                      std::int64_t limit) {
    std::vector<util::Uuid> out;
    const bool unlimited = limit < 0;
    std::int64_t tracks = 0;
    {
        auto stmt = conn.cached(kTrackRows);
        if (stmt.step()) {
            tracks = stmt.row().integer(0);
        }
    }
    auto bucket_rows = [&](const std::string& sql, std::int64_t count, std::int64_t skip,
                           std::int64_t take) {
        auto stmt = conn.cached(sql);
        stmt.bind(1, account).bind(2, filter).bind(3, filter).bind(4, count);
        stmt.bind(5, take).bind(6, skip);
        std::int64_t got = 0;
        for (storage::Row row : stmt.rows()) {
            out.push_back(*util::Uuid::parse(row.text(0)));
            ++got;
        }
        return got;
    };
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    while (unlimited || static_cast<std::int64_t>(out.size()) < limit) {
        std::int64_t count = 0;
        {
            auto stmt = conn.cached(kNextPlayCount);
            stmt.bind(1, account).bind(2, before);
            if (!stmt.step()) {
                break;
            }
            count = stmt.row().integer(0);
        }
        before = count;
        const std::int64_t take = unlimited ? -1 : limit - static_cast<std::int64_t>(out.size());
        // Walking pays off when the bucket's share of the library is large against the page's
        // end within it: at least `enough` summaries.
        bool walk = false;
        if (!unlimited) {
            const double end = static_cast<double>(offset) + static_cast<double>(take);
            const auto enough = static_cast<std::int64_t>(
                std::ceil(std::sqrt(end * static_cast<double>(tracks) / 16.0)));
            auto stmt = conn.cached(kBucketSize);
            stmt.bind(1, account).bind(2, count).bind(3, enough + 1);
            walk = stmt.step() && stmt.row().integer(0) > enough;
        }
        const std::int64_t got =
            bucket_rows(walk ? bucket_walking_sql() : bucket_collecting_sql(), count, offset, take);
        if (!unlimited && got == take) {
            break;
        }
        // The bucket ran out: the offset goes on past its visible songs.
        if (got > 0) {
            offset = 0;
        } else if (offset > 0) {
            auto stmt = conn.cached(bucket_count_sql());
            stmt.bind(1, account).bind(2, filter).bind(3, filter).bind(4, count);
            const std::int64_t visible = stmt.step() ? stmt.row().integer(0) : 0;
            offset = std::max<std::int64_t>(0, offset - visible);
        }
    }
    return out;
}

} // namespace

std::vector<storage::rows::SongItem> songs_by_genre(const storage::Database& db,
                                                    std::span<const util::Uuid> library_ids,
                                                    const util::Uuid& account,
                                                    std::string_view genre, std::int64_t offset,
                                                    std::int64_t limit) {
    const auto filter = catalog::library_filter(library_ids);
    const std::string canonical = core::scanner::canonical_name(genre);
    // A page of a few percent of the library walks tens of thousands of titles to find its
    // songs, then reads hundreds of song rows: it is remembered per account, filter, genre and
    // window while every table it read stands (a star, a rating or a play of the account's moves
    // the counters of the tables the song rows joined, and reads it afresh).
    const std::string scope = catalog::filter_scope(filter) + "\ngenre " + canonical + "\n" +
                              std::to_string(offset) + " " + std::to_string(limit);
    return *catalog::remembered<std::vector<storage::rows::SongItem>>(
        db, storage::VerifiedKind::GenreSongs, account, scope, [&] {
            const bool walk = catalog::guarded([&] {
                auto conn = db.acquire();
                return walk_for_genre(*conn, canonical, offset, limit);
            });
            return query_songs(db, account, by_genre_sql(walk), [&](storage::Statement& stmt) {
                stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
                stmt.bind(4, canonical).bind(5, limit).bind(6, offset);
            });
        });
}

std::int64_t count_songs(const storage::Database& db, const util::Uuid& account,
                         const SongListQuery& query) {
    static const auto texts = count_keys();
    const auto genre = catalog::list_genre(query.ordering == ListOrdering::ByGenre, query.genre);
    const auto years = catalog::year_range(query.from_year, query.to_year);
    const auto filter = catalog::library_filter(query.library_ids);
    const bool by_year = query.ordering == ListOrdering::ByYear;
    // Kept beside the genre pages (a count's scope starts with "count", no page's does).
    std::string scope = "count\n" + catalog::filter_scope(filter) + "\n" +
                        std::to_string(ListOrdering::Value(query.ordering));
    if (genre) {
        scope += "\ngenre " + *genre;
    }
    if (by_year) {
        scope += "\nyears " + std::to_string(years.low) + " " + std::to_string(years.high);
    }
    return *catalog::remembered<std::int64_t>(
        db, storage::VerifiedKind::GenreSongs, account, scope, [&] {
            return catalog::guarded([&] {
                auto conn = db.acquire();
                auto stmt = conn->cached(
                    texts[static_cast<std::size_t>(ListOrdering::Value(query.ordering))]);
                stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
                if (genre) {
                    stmt.bind(4, *genre);
                } else if (by_year) {
                    stmt.bind(4, years.low).bind(5, years.high);
                }
                return stmt.step() ? stmt.row().integer(0) : std::int64_t{0};
            });
        });
}

namespace {

// A page deep in the title order walks every song before it in the title index (half a
// microsecond each: tens of milliseconds at an offset of 90,000, for each of many callers at
// once). Instead the whole title order of the songs the account sees, as their stored id texts,
// is remembered per account and library filter while the tables it read stand (no star, rating
// or play moves it), and a deep page is its slice: only the page's songs are then read. Shallow
// pages keep the walk, which stops at their end. It is kept beside the genre pages (its scope
// starts with "title order", none of theirs does).
constexpr std::int64_t kRememberedTitleOrderFrom = 1000;

// The ids in the title order; `usable` is false when one is not a text of the usual length, for
// the walk to answer instead.
using TitleOrder = catalog::OrderIds;

TitleOrder read_title_order(const storage::Database& db, const util::Uuid& account,
                            const std::optional<std::string>& filter) {
    static const std::string sql = page_keys()[ListOrdering::AlphabeticalByName];
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(sql);
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        stmt.bind(4, std::int64_t{-1}).bind(5, std::int64_t{0});
        return catalog::read_order_ids(stmt);
    });
}

// The page of the title order at a deep offset, or nothing when the order cannot be sliced.
std::optional<std::vector<storage::rows::SongItem>>
deep_title_page(const storage::Database& db, const util::Uuid& account,
                const std::optional<std::string>& filter, std::int64_t offset, std::int64_t limit) {
    const auto order =
        catalog::remembered<TitleOrder>(db, storage::VerifiedKind::GenreSongs, account,
                                        "title order\n" + catalog::filter_scope(filter),
                                        [&] { return read_title_order(db, account, filter); });
    if (!order->usable) {
        return std::nullopt;
    }
    const auto size = static_cast<std::int64_t>(order->ids.size());
    const std::int64_t first = std::min(offset, size);
    const std::int64_t last = limit < 0 ? size : first + std::min(limit, size - first);
    if (first == last) {
        return std::vector<storage::rows::SongItem>();
    }
    std::string ids = "[";
    for (std::int64_t i = first; i < last; ++i) {
        const auto& id = order->ids[static_cast<std::size_t>(i)];
        ids += i == first ? "\"" : ",\"";
        ids.append(id.data(), id.size());
        ids += '"';
    }
    ids += ']';
    return query_songs(db, account, titled_songs_sql(), [&](storage::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, ids);
    });
}

} // namespace

std::vector<storage::rows::SongItem>
list_songs(const storage::Database& db, const util::Uuid& account, const SongListQuery& query) {
    const auto genre = catalog::list_genre(query.ordering == ListOrdering::ByGenre, query.genre);
    const auto years = catalog::year_range(query.from_year, query.to_year);
    const auto filter = catalog::library_filter(query.library_ids);
    if (query.ordering == ListOrdering::Frequent) {
        return catalog::guarded([&] {
            auto conn = db.acquire();
            const storage::ReadTransaction read(*conn);
            const auto ids =
                frequent_page(*conn, account.to_string(), filter, query.offset, query.limit);
            return load_songs(*conn, ids, account);
        });
    }
    if (query.ordering == ListOrdering::Random) {
        // The page at an offset of a random order is a uniform sample of as many songs as lie
        // past the offset's count (at most the limit), in random order.
        auto drawn = catalog::guarded([&]() -> std::optional<std::vector<storage::rows::SongItem>> {
            auto conn = db.acquire();
            const storage::ReadTransaction read(*conn);
            const auto bind = [&](storage::Statement& stmt) {
                stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
            };
            std::int64_t size = query.limit;
            if (query.offset > 0) {
                auto stmt = conn->cached(visible_count_sql());
                bind(stmt);
                const std::int64_t past = (stmt.step() ? stmt.row().integer(0) : 0) - query.offset;
                size =
                    std::max<std::int64_t>(0, query.limit < 0 ? past : std::min(query.limit, past));
            }
            if (size < 0 || size > kMaxRandomSongs) {
                return std::nullopt;
            }
            auto ids = catalog::draw_by_row(*conn, kTrackRows, page_draw_sql(), bind, 4, size);
            return ids ? std::optional(load_songs(*conn, *ids, account)) : std::nullopt;
        });
        if (drawn) {
            return std::move(*drawn);
        }
    }
    if (query.ordering == ListOrdering::AlphabeticalByName &&
        query.offset >= kRememberedTitleOrderFrom) {
        if (auto page = deep_title_page(db, account, filter, query.offset, query.limit)) {
            return std::move(*page);
        }
    }
    const std::string* sql = &song_page_sql(query.ordering, years.descending);
    if (query.ordering == ListOrdering::Random && query.offset > 0) {
        sql = &random_past_offset_sql();
    }
    if (genre) {
        const bool walk = catalog::guarded([&] {
            auto conn = db.acquire();
            return walk_for_genre(*conn, *genre, query.offset, query.limit);
        });
        if (!walk) {
            sql = &genre_collecting_sql();
        }
    }
    return query_songs(db, account, *sql, [&](storage::Statement& stmt) {
        stmt.bind(1, account.to_string()).bind(2, filter).bind(3, filter);
        catalog::bind_page(stmt, genre,
                           query.ordering == ListOrdering::ByYear ? std::optional(years)
                                                                  : std::nullopt,
                           query.limit, query.offset);
    });
}

} // namespace tarnwick::catalog
