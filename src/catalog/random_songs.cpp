// Random songs, as songs or as their texts: a fresh uniform draw each time, by row number where
// that fits the catalogue, else by sorting the visible songs at random.

#include "catalog/songs.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/song_parts.hpp"
#include "core/names.hpp"
#include "storage/decode.hpp"
#include "storage/sqlite.hpp"
#include "storage/verified_cache.hpp"

namespace tarnwick::catalog {

namespace {

// The year filter's three bound values: whether any bound was given, then the smaller and the
// larger of the bounds, an absent one standing open on its side.
struct YearBounds {
    bool any = false;
    std::int64_t low = 0;
    std::int64_t high = 0;
};

YearBounds year_bounds(std::optional<std::int64_t> from_year, std::optional<std::int64_t> to_year) {
    const std::int64_t low = from_year.value_or(std::numeric_limits<std::int64_t>::min());
    const std::int64_t high = to_year.value_or(std::numeric_limits<std::int64_t>::max());
    return {from_year.has_value() || to_year.has_value(), std::min(low, high), std::max(low, high)};
}

// What random songs draw from, with the binding both forms of the draw take: the account, the
// filter, the genre and the year bounds, in that order; `bind` answers the next parameter.
struct RandomDraw {
    std::optional<std::string> filter;
    YearBounds years;
    std::optional<std::string> canonical;
    std::string account;

    int bind(storage::Statement& stmt) const {
        stmt.bind(1, account).bind(2, filter).bind(3, filter);
        int next = 4;
        if (canonical) {
            stmt.bind(next++, *canonical);
        }
        stmt.bind(next, years.any).bind(next + 1, years.low).bind(next + 2, years.high);
        return next + 3;
    }
};

RandomDraw random_draw(std::span<const util::Uuid> library_ids, const util::Uuid& account,
                       const std::optional<std::string>& genre, std::int64_t count,
                       std::optional<std::int64_t> from_year, std::optional<std::int64_t> to_year) {
    if (count < 1 || count > kMaxRandomSongs) {
        throw util::ServiceError::invalid();
    }
    return RandomDraw{catalog::library_filter(library_ids), year_bounds(from_year, to_year),
                      genre ? std::optional(core::scanner::canonical_name(*genre)) : std::nullopt,
                      account.to_string()};
}

// The drawn ids by row number, or nothing when that draw does not fit the catalogue.
std::optional<std::vector<util::Uuid>> drawn_by_row(storage::Connection& conn,
                                                    const RandomDraw& draw, std::int64_t count) {
    const int at = draw.canonical ? 8 : 7;
    return catalog::draw_by_row(
        conn, kTrackRows, random_draw_sql(draw.canonical.has_value()),
        [&](storage::Statement& stmt) { return draw.bind(stmt); }, at, count);
}

} // namespace

std::vector<storage::rows::SongItem>
random_songs(const storage::Database& db, std::span<const util::Uuid> library_ids,
             const util::Uuid& account, const std::optional<std::string>& genre, std::int64_t count,
             std::optional<std::int64_t> from_year, std::optional<std::int64_t> to_year) {
    const RandomDraw draw = random_draw(library_ids, account, genre, count, from_year, to_year);
    return catalog::guarded([&] {
        auto conn = db.acquire();
        const storage::ReadTransaction read(*conn);
        if (auto drawn = drawn_by_row(*conn, draw, count)) {
            return load_songs(*conn, *drawn, account);
        }
        auto stmt = conn->cached(random_sql(draw.canonical.has_value()));
        stmt.bind(draw.bind(stmt), count);
        auto songs = storage::rows::collect_song_items(stmt);
        attach_song_relations(*conn, songs, account);
        return songs;
    });
}

DrawnSongTexts random_song_texts(const storage::Database& db,
                                 std::span<const util::Uuid> library_ids, const util::Uuid& account,
                                 const std::optional<std::string>& genre, std::int64_t count,
                                 std::optional<std::int64_t> from_year,
                                 std::optional<std::int64_t> to_year, const SongForm& form) {
    const RandomDraw draw = random_draw(library_ids, account, genre, count, from_year, to_year);
    // The draw is fresh every time; the drawn songs' texts may be kept ones. The counters are
    // taken before the transaction, so what is read in it may be kept.
    const storage::VerifiedCache* cache = storage::verified_cache(db);
    const auto before = cache != nullptr ? cache->counters(true) : nullptr;
    return catalog::guarded([&] {
        auto conn = db.acquire();
        const storage::ReadTransaction read(*conn);
        std::vector<util::Uuid> ids;
        if (auto drawn = drawn_by_row(*conn, draw, count)) {
            ids = std::move(*drawn);
        } else {
            auto stmt = conn->cached(random_ids_sql(draw.canonical.has_value()));
            stmt.bind(draw.bind(stmt), count);
            for (storage::Row row : stmt.rows()) {
                ids.push_back(storage::decode_uuid(row.text(0)));
            }
        }
        DrawnSongTexts out;
        out.texts = load_song_texts(db, *conn, ids, account, before, form, false);
        out.order = out.texts.places_in_order(ids);
        return out;
    });
}

} // namespace tarnwick::catalog
