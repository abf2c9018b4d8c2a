#pragma once

// The pieces the kept statistics' files share (statistics_kept.cpp keeps the windows and answers
// them, kept_window.cpp counts a window from its plays and follows it play by play,
// kept_overall.cpp carries the counts over every play forward from the listening summaries,
// kept_reads.cpp holds the reads they have in common): not for use outside this folder.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/read_support.hpp"
#include "services/statistics/statistics_kept.hpp"
#include "storage/collation.hpp"
#include "storage/sqlite.hpp"
#include "util/saturating.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services::statistics {

using storage::Connection;
using storage::Row;
using util::Uuid;

inline constexpr std::int64_t kOneDayMs = 86'400'000;
// With more plays logged since (by anyone) the window is counted again rather than followed play
// by play.
inline constexpr std::int64_t kMostNewPlays = 20'000;

// The plays logged after ?1 (every account's: the play log's change counter counts them all), at
// most ?2, by the log's key.
inline constexpr const char* kNewPlays =
    "SELECT id, user_id, track_id, submission, played_at FROM play_event WHERE id > ?1 ORDER BY "
    "id LIMIT ?2";
inline constexpr const char* kLastPlayId = "SELECT COALESCE(MAX(id), 0) FROM play_event";
inline constexpr std::string_view kPlayLog = "play_event";
inline constexpr std::int64_t kAllTime = std::numeric_limits<std::int64_t>::min();

inline std::int64_t day_floor(std::int64_t instant_ms, std::int64_t offset_ms) {
    const std::int64_t local = util::saturating_add(instant_ms, offset_ms);
    std::int64_t day = local / kOneDayMs;
    if (local % kOneDayMs < 0) {
        --day;
    }
    return day;
}

// Ids in the order of their text (lower-case hexadecimal in fixed places: the bytes' order).
inline bool id_before(const Uuid& a, const Uuid& b) {
    return a.bytes < b.bytes;
}

struct TrackFacts {
    std::int64_t plays = 0;
    std::int64_t last_played = 0;
    std::int64_t duration_ms = 0; // none counts as 0, as the sums take it
    std::int32_t album = -1;      // in `albums`
    std::int32_t artist = -1;     // in `artists`
    bool visible = false;
    std::string title;
    std::vector<std::uint32_t> genres; // in `genres`, one per link
};

struct Album {
    Uuid id;
    std::string title;
};

// An artist or a genre, and the group of its canonical name.
struct Named {
    Uuid id;
    std::string name;
    std::uint32_t group = 0;
};

// Names of one kind (artists or genres) with their canonical groups.
struct NameTable {
    std::vector<Named> rows;
    std::unordered_map<Uuid, std::uint32_t, util::UuidHash> at;
    std::vector<std::string> groups; // each group's canonical name
    std::unordered_map<std::string, std::uint32_t> group_at;

    void add(const Uuid& id, std::string name, std::string canonical) {
        if (at.contains(id)) {
            return;
        }
        auto [group, added] =
            group_at.try_emplace(canonical, static_cast<std::uint32_t>(groups.size()));
        if (added) {
            groups.push_back(std::move(canonical));
        }
        at.emplace(id, static_cast<std::uint32_t>(rows.size()));
        rows.push_back({id, std::move(name), group->second});
    }
};

// A window's kept counts (kept_window.cpp).
struct Kept {
    bool built = false;
    std::int64_t from = 0;
    std::int64_t last_id = 0;     // the last play the counts have seen
    std::int64_t play_serial = 0; // the play log's change counter then
    // The change counters of the other tables the counts rest on, as they were read.
    std::vector<std::pair<std::string, std::int64_t>> serials;
    std::unordered_map<Uuid, TrackFacts, util::UuidHash> tracks;
    std::vector<Album> albums;
    std::unordered_map<Uuid, std::uint32_t, util::UuidHash> album_at;
    NameTable artists;
    NameTable genres;
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> days; // plays, listening
    std::shared_ptr<const WindowCounts> counts; // made from the above, for `counts_limit`
    std::int64_t counts_limit = 0;
    std::size_t bytes = 0; // estimate_bytes, taken with `counts`
};

using Serials = std::unordered_map<std::string, std::int64_t>;

// The change counters of every table, in the view of the caller's read transaction.
Serials read_serials(Connection& conn);

using KeptSerials = std::vector<std::pair<std::string, std::int64_t>>;

// Whether every counter kept still stands in `now`.
bool serials_stand(const KeptSerials& kept, const Serials& now);

inline std::string id_json(const std::vector<Uuid>& ids) {
    return catalog::id_array(ids);
}

struct NewListen {
    Uuid track;
    std::int64_t played_at;
};

// The plays logged after `after` (at most one more than kMostNewPlays): how many, how many of
// them submitted, the last one's key, and the account's submitted listens from `from` on.
struct NewPlays {
    std::vector<NewListen> mine;
    std::int64_t logged = 0;
    std::int64_t submitted = 0;
    std::int64_t last_id = 0;
};

NewPlays new_plays(Connection& conn, std::int64_t after, const std::string& account,
                   std::int64_t from);

// The first `limit` of `items` in the order of `before`, in that order.
template <class T, class Before>
void keep_first(std::vector<T>& items, std::int64_t limit, Before before) {
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (items.size() > n) {
        std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(n),
                          items.end(), before);
        items.resize(n);
    } else {
        std::sort(items.begin(), items.end(), before);
    }
}

// Plays and the latest of them, summed over a group.
struct Sum {
    std::int64_t plays = 0;
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    void add(std::int64_t p, std::int64_t at) {
        plays += p;
        latest = std::max(latest, at);
    }
};

// Most played first, then the latest played, then the name without case, then the key.
template <class Key, class KeyBefore>
bool ranks_before(const Sum& a, std::string_view a_name, const Key& a_key, const Sum& b,
                  std::string_view b_name, const Key& b_key, KeyBefore key_before) {
    if (a.plays != b.plays) {
        return a.plays > b.plays;
    }
    if (a.latest != b.latest) {
        return a.latest > b.latest;
    }
    if (const int c = storage::nocase_compare(a_name, b_name); c != 0) {
        return c < 0;
    }
    return key_before(a_key, b_key);
}

// Each artist's picture, read afresh for every answer (a picture chosen leaves the counts as
// they are).
void read_artwork(Connection& conn, std::vector<TopArtist>& artists);

inline std::size_t text_bytes(const std::string& text) {
    return text.capacity() > 15 ? text.capacity() + 1 : 0; // beyond the in-place buffer
}

// What an answer kept beside the counts holds, by estimate: its lists, each artist and genre
// with 32 bytes for its texts.
inline std::size_t answer_bytes(const WindowCounts& counts) {
    return sizeof(WindowCounts) + counts.days.capacity() * sizeof(DayRow) +
           (counts.track_pairs.capacity() + counts.album_pairs.capacity()) *
               sizeof(std::pair<Uuid, std::int64_t>) +
           counts.top_artists.capacity() * (sizeof(TopArtist) + 32) +
           counts.top_genres.capacity() * (sizeof(TopGenre) + 32);
}

// The kept counts over every play of an account (kept_overall.cpp).
struct Overall {
    bool built = false;
    std::int64_t last_id = 0;        // the last play the counts have seen
    std::int64_t play_serial = 0;    // the play log's change counter then
    std::int64_t summary_serial = 0; // the play summary's
    KeptSerials serials;             // of the other tables watched, as they were read
    std::vector<std::string> tables; // every table the counts rest on
    std::vector<RankedPlace> tracks; // the top lists' places, ranked whole
    std::vector<RankedPlace> albums;
    std::vector<RankedPlace> artists;
    std::shared_ptr<const WindowCounts> counts;
    std::size_t bytes = 0;
};

// The window's counts brought up to date (or counted afresh) in one read transaction of its own,
// the answer made from them for lists `limit` long and kept beside them, with the artists'
// pictures read afresh (kept_window.cpp). Counts whose tables cannot all be watched are not kept:
// `kept` is left empty.
std::shared_ptr<const WindowCounts> counted(Connection& conn, Kept& kept,
                                            const std::string& account, std::int64_t from,
                                            std::int64_t offset_ms, std::int64_t limit);

// Counted from the summaries in the view of the caller's read transaction, with the counters
// of the tables watched; kept (built) when each of them has one.
void count_overall_afresh(Connection& conn, Overall& kept, const std::string& account,
                          std::int64_t offset_ms, std::int64_t limit, const Serials& serials);

// Carries the kept counts forward by the plays since, in the view of the caller's read
// transaction; false when they cannot be (anything but new plays written, or too many plays
// since).
bool carry_overall(Connection& conn, Overall& kept, const std::string& account,
                   std::int64_t offset_ms, std::int64_t limit, const Serials& serials);

} // namespace tarnwick::services::statistics
