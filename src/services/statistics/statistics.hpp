#pragma once

// An account's listening over a period: totals, top lists, a timeline per day or month, the
// first and last listen. Computed on request from the account's listens (`submission` = 1) on
// available tracks of its libraries, at the listener's own day boundary: from the sums the
// writers keep beside the plays where they hold the answer, else from the plays. The counts from
// the sums are kept until a commit writes a table they read (a play, the catalogue, the
// memberships); those of a window that begins after the first play are kept and brought up to
// date by the plays since (statistics_kept.hpp). The songs and albums shown with them, with the
// reader's stars and ratings, are read afresh.
// Failures are `ServiceError`s (Database for a statement, row or pool failure).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::statistics {

enum class StatsPeriod : std::uint8_t { Days7, Days30, Days365, All };

// Exactly "7d", "30d", "365d" or "all"; nothing otherwise.
std::optional<StatsPeriod> stats_period_from(std::string_view text);
std::string_view stats_period_text(StatsPeriod period) noexcept;

struct StatsTotals {
    std::int64_t plays = 0;
    std::int64_t listening_ms = 0;
    std::int64_t tracks = 0;
    std::int64_t albums = 0;
    std::int64_t artists = 0;
};

struct TopTrack {
    storage::rows::SongItem song;
    std::int64_t plays = 0;
};

struct TopAlbum {
    storage::rows::AlbumItem album;
    std::int64_t plays = 0;
};

// An artist grouped by canonical name: the smallest id and the smallest name of the group.
using TopArtist = storage::rows::ArtistStatRow;

struct TopGenre {
    std::string name;
    std::int64_t plays = 0;
    friend bool operator==(const TopGenre&, const TopGenre&) = default;
};

struct StatsBucket {
    std::string label; // "YYYY-MM-DD" or "YYYY-MM"
    std::int64_t plays = 0;
    std::int64_t listening_ms = 0;
    friend bool operator==(const StatsBucket&, const StatsBucket&) = default;
};

struct PlayMoment {
    storage::rows::SongItem song;
    std::int64_t played_at = 0;
};

struct ListeningStats {
    StatsPeriod period = StatsPeriod::Days30;
    std::optional<std::int64_t> from;
    bool monthly = false; // the timeline's bucket: "month" when set, else "day"
    StatsTotals totals;
    std::vector<TopTrack> top_tracks;
    std::vector<TopAlbum> top_albums;
    std::vector<TopArtist> top_artists;
    std::vector<TopGenre> top_genres;
    std::vector<StatsBucket> timeline;
    std::optional<PlayMoment> first_play;
    std::optional<PlayMoment> last_play;
};

// A day of the listener's timeline: its index in days since 1970-01-01 and its listens.
struct DayRow {
    std::int64_t day = 0;
    std::int64_t plays = 0;
    std::int64_t listening_ms = 0;
};

// The calendar date of an instant seen at the offset (floor division; the sum saturates; an
// instant outside the calendar gives 1970-01-01).
std::chrono::year_month_day local_date(std::int64_t instant_ms, std::int64_t offset_ms);

// The calendar date of a day index (days since 1970-01-01; outside the calendar, 1970-01-01).
std::chrono::year_month_day date_of_day(std::int64_t day);

// Local midnight of the window's first day in UTC milliseconds; nothing for "all".
std::optional<std::int64_t> window_start(StatsPeriod period, std::int64_t now_ms,
                                         std::int64_t offset_ms);

// One bucket per day (or month) of the rows, which come in day order.
std::vector<StatsBucket> bucket_timeline(const std::vector<DayRow>& rows, bool monthly);

// The 7 or 30 days, or 12 months, ending today, each with its bucket or an empty one; buckets
// outside them are dropped. "all" keeps the buckets as they are.
std::vector<StatsBucket> fill_timeline(StatsPeriod period, std::int64_t now_ms,
                                       std::int64_t offset_ms, std::vector<StatsBucket> buckets);

// Where the counts come from: the listening summaries kept beside the plays wherever they give
// the answer (a period holding every play of the account, an offset of whole quarter hours),
// or always the plays and track rows themselves (the same answer, which the consistency tests
// compare).
enum class Source : std::uint8_t { Summaries, Rows };

// The statistics of the account at `now_ms`; the arguments are trusted (limit 1..50, offset
// -840..840 minutes).
ListeningStats listening_stats(const storage::Database& db, const util::Uuid& account,
                               StatsPeriod period, std::int32_t utc_offset_minutes,
                               std::int64_t limit, std::int64_t now_ms,
                               Source source = Source::Summaries);

} // namespace tarnwick::services::statistics
