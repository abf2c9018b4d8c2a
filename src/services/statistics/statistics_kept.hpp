#pragma once

// The counts of a listening window kept between requests and brought up to date by the plays
// since, so that the first read after a play costs that play rather than a count of every play
// in the window (a year of listening is some 44,000 plays on as many tracks).
//
// Kept per account, period and offset: the window's first instant, its per-track counts (plays,
// latest play) with what the answer needs of each track (its length, album, first credited
// artist, genres, title, and whether the account may see it), the albums', artists' and genres'
// names, and the listens per local day. A request reads, in one read transaction, the change
// counters of the tables those facts come from and the plays logged since (play ids only grow):
//   - the plays since that are the account's and inside the window are added (the facts of a
//     track new to the window read then);
//   - when the window's first instant has moved on (a new day), the plays it left behind are
//     found by time and taken out;
//   - a play deleted or changed has the window's plays counted again, with the facts kept. It
//     is told by the play log's change counter, which moves once for every row written: it must
//     have moved by exactly the number of plays logged since, or something other than new plays
//     was written;
//   - anything else (a changed track, credit, genre link, album, artist or membership) makes the
//     counts again from the window's plays and the catalogue.
// The answer (totals, top lists, timeline, first and last listen) is then made from the kept
// counts, and kept beside them until they change; the artists' pictures are read afresh. While
// nothing at all is committed, the last answer stands without any read.
// The kept counts of every window together stay under a fixed budget of memory: the least
// recently used go first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/statistics/statistics.hpp"
#include "storage/database.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::statistics {

// What the counting gives, before any song or album row is loaded: the part of the answer that
// rests on the plays, the summaries beside them, the catalogue and the memberships. The stars,
// ratings and play counts shown with the songs and albums are read apart from it, so that a
// star (or a rating) anywhere leaves it standing.
struct WindowCounts {
    StatsTotals totals;
    std::vector<std::pair<util::Uuid, std::int64_t>> track_pairs;
    std::vector<std::pair<util::Uuid, std::int64_t>> album_pairs;
    std::vector<TopArtist> top_artists;
    std::vector<TopGenre> top_genres;
    std::vector<DayRow> days;
    std::optional<std::pair<util::Uuid, std::int64_t>> first_listen;
    std::optional<std::pair<util::Uuid, std::int64_t>> last_listen;
};

// A place of a top list with the whole of its rank: the most plays first, then the latest
// play, then `name` without case (a title, or an artist group's smallest name), then the id (an
// artist group's smallest). `canonical` is an artist group's canonical name.
struct RankedPlace {
    util::Uuid id;
    std::int64_t plays = 0;
    std::int64_t latest = 0;
    std::string name;
    std::string canonical;
};

// The counts of a period holding every play of the account, from the listening summaries, with
// the places of the top tracks, albums and artists ranked whole (in list order).
struct SummaryCounts {
    WindowCounts counts;
    std::vector<RankedPlace> tracks;
    std::vector<RankedPlace> albums;
    std::vector<RankedPlace> artists;
};

// Read in the view of the caller's read transaction (statistics.cpp): the account is its id as
// text, `from` the period's first instant, the offset in whole quarter hours.
SummaryCounts count_from_summaries(storage::Connection& conn, const std::string& account,
                                   bool monthly, std::int64_t from, std::int64_t offset_ms,
                                   std::int64_t limit);
// The top genres from the summaries.
std::vector<TopGenre> summary_genres(storage::Connection& conn, const std::string& account,
                                     std::int64_t limit);

// The track and time of the first (last) counted listen of the account (text) at or after
// `from` (statistics.cpp).
std::optional<std::pair<util::Uuid, std::int64_t>>
first_listen(storage::Connection& conn, const std::string& account, std::int64_t from);
std::optional<std::pair<util::Uuid, std::int64_t>>
last_listen(storage::Connection& conn, const std::string& account, std::int64_t from);

// The counts of the window of `period` (not "all") beginning at `from` at the offset, with lists
// `limit` long, through the kept counts as said above; null when they cannot be kept (commits
// that cannot be watched, tables without change counters, the request's time over while waiting
// for its turn): the caller counts afresh.
std::shared_ptr<const WindowCounts>
kept_window_counts(const storage::Database& db, const util::Uuid& account, StatsPeriod period,
                   std::int64_t from, std::int32_t utc_offset_minutes, std::int64_t limit);

// The counts over every play of the account at an offset of whole quarter hours, with lists
// `limit` long: counted from the listening summaries, kept, and carried forward by the account's
// plays since while nothing but new plays was written (see kept_overall.cpp); null when they
// cannot be kept, as for `kept_window_counts`.
std::shared_ptr<const WindowCounts> kept_overall_counts(const storage::Database& db,
                                                        const util::Uuid& account,
                                                        std::int32_t utc_offset_minutes,
                                                        std::int64_t limit);

// The counts `kept_window_counts` last gave for these arguments, while nothing at all was committed
// since they were made; else null. Reads nothing from the database.
std::shared_ptr<const WindowCounts>
kept_current_counts(const storage::Database& db, const util::Uuid& account, StatsPeriod period,
                    std::int64_t from, std::int32_t utc_offset_minutes, std::int64_t limit);

// The bytes the kept counts of every window of the database hold now, by estimate (benchmarks,
// tests). A year of a heavy listener's plays (44,000 tracks) is about 8 MB.
std::size_t kept_bytes(const storage::Database& db);

} // namespace tarnwick::services::statistics
