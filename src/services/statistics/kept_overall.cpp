// The counts over every play of an account, from the listening summaries, carried forward by
// the account's plays since. A new play only adds to the sums of its own track, album, first
// artist, genres, library and day: each top list after it is the best of the kept places and
// of those sums read again (no other place moved), the albums and artist groups counted grow by
// those whose sums hold nothing but the new plays, and the play joins its month. The totals of
// the libraries, the genres (a few dozen sums) and the first and last listen are read again.
// That holds while nothing but new plays was written to what the sums are made from: the play
// log's counter moved by the plays logged since and the play summary's by the submitted ones
// among them (one row each), and every other table the counts or the sums' triggers read (the
// tracks, credits, genre links, albums, artists, genres, libraries, memberships, accounts)
// stands. The sums' own tables move with every play and are not watched: nothing writes them
// but those triggers and the writers of the tables above.

#include "services/statistics/kept_parts.hpp"
#include "services/statistics/statistics_kept.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <set>

#include "catalog/visibility.hpp"
#include "storage/decode.hpp"
#include "util/sql_text.hpp"
#include "json/writer.hpp"

namespace tarnwick::services::statistics {

namespace {

constexpr std::string_view kPlaySummary = "play_summary";
constexpr std::string_view kSumsPrefix = "listening_";
// Written by the sums' triggers and cascades beside the tables the counts read themselves.
constexpr const char* kSumsSources[] = {
    "track", "track_participant", "track_genre",    "album",  "artist",
    "genre", "library",           "library_member", "account"};

// What a new play adds to, for each track of ?2 (a JSON array of ids) and the account ?1:
// whether the track is available and in one of the account's libraries, its album, length, and
// its first credited artist's canonical name and whether that artist's library is the account's.
constexpr const char* kPlayedTrackFacts = util::sql<
    "SELECT t.id, t.is_available, t.library_id IN ", catalog::kLibrariesOfFirst,
    " AS member, t.album_id, COALESCE(t.duration_ms, 0) AS duration_ms, ar.canonical_name, "
    "ar.library_id IN ", catalog::kLibrariesOfFirst,
    " AS artist_member FROM json_each(?2) j CROSS JOIN track t ON t.id=j.value LEFT JOIN artist ar "
    "ON ar.id=(SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id=t.id AND "
    "tp.role='artist' ORDER BY tp.position LIMIT 1)">.data();
// The sums now of the tracks, albums and artist groups (canonical names) of ?2 the account ?1
// counts, each with what breaks its ties; and of its libraries.
constexpr const char* kTrackSums = util::sql<
    "SELECT ps.track_id, ps.play_count, ps.last_played_at, t.title FROM json_each(?2) j CROSS "
    "JOIN play_summary ps ON ps.user_id=?1 AND ps.track_id=j.value CROSS JOIN track t ON "
    "t.id=ps.track_id WHERE t.is_available=1 AND t.library_id IN ",
    catalog::kLibrariesOfFirst>.data();
constexpr const char* kAlbumSums = util::sql<
    "SELECT x.album_id, x.plays, x.latest, al.title FROM json_each(?2) j CROSS JOIN "
    "listening_album x ON x.user_id=?1 AND x.album_id=j.value CROSS JOIN album al ON "
    "al.id=x.album_id WHERE x.library_id IN ", catalog::kLibrariesOfFirst>.data();
// Each group's artists by canonical name through every library (artist_library_canonical_idx).
constexpr const char* kArtistGroupSums = util::sql<
    "SELECT a.canonical_name, MIN(x.artist_id), MIN(a.name), SUM(x.plays), MAX(x.latest) FROM "
    "json_each(?2) j CROSS JOIN artist a ON a.library_id IN (SELECT id FROM library) AND "
    "a.canonical_name=j.value CROSS JOIN listening_artist x ON x.user_id=?1 AND "
    "x.artist_id=a.id WHERE x.library_id IN ", catalog::kLibrariesOfFirst,
    " GROUP BY a.canonical_name">.data();
constexpr const char* kLibrarySums = util::sql<
    "SELECT COALESCE(SUM(plays), 0), COALESCE(SUM(listening_ms), 0), COALESCE(SUM(tracks), 0) "
    "FROM listening_library WHERE user_id=?1 AND library_id IN ",
    catalog::kLibrariesOfFirst>.data();

bool ranked_before(const RankedPlace& a, const RankedPlace& b) {
    return ranks_before(Sum{a.plays, a.latest}, a.name, a.id, Sum{b.plays, b.latest}, b.name, b.id,
                        id_before);
}

// The kept places with `fresh` ones (whose sums only grew since) in their rank, `limit` long:
// a place is the same as a fresh one by its id, or for artist groups by canonical name.
void rank_anew(std::vector<RankedPlace>& places, std::vector<RankedPlace> fresh, std::int64_t limit,
               bool groups) {
    std::erase_if(places, [&](const RankedPlace& place) {
        return std::any_of(fresh.begin(), fresh.end(), [&](const RankedPlace& f) {
            return groups ? f.canonical == place.canonical : f.id == place.id;
        });
    });
    places.insert(places.end(), std::make_move_iterator(fresh.begin()),
                  std::make_move_iterator(fresh.end()));
    keep_first(places, limit, ranked_before);
}

// A listen added to the timeline's rows (in day order) at the offset: into a row of its month,
// or a row of its own in its place. False for a day outside the calendar.
bool add_to_timeline(std::vector<DayRow>& days, std::int64_t played_at, std::int64_t offset_ms,
                     std::int64_t duration_ms) {
    const std::int64_t day = day_floor(played_at, offset_ms);
    const std::chrono::year_month_day date = date_of_day(day);
    if (std::chrono::sys_days{date}.time_since_epoch().count() != day) {
        return false;
    }
    const auto same_month = [&](const DayRow& row) {
        const std::chrono::year_month_day other = date_of_day(row.day);
        return other.year() == date.year() && other.month() == date.month();
    };
    auto at = std::lower_bound(days.begin(), days.end(), day,
                               [](const DayRow& row, std::int64_t d) { return row.day < d; });
    if (at == days.end() || !same_month(*at)) {
        if (at != days.begin() && same_month(*std::prev(at))) {
            --at;
        } else {
            days.insert(at, DayRow{day, 1, duration_ms});
            return true;
        }
    }
    at->plays += 1;
    at->listening_ms += duration_ms;
    return true;
}

std::size_t overall_bytes(const Overall& kept) {
    std::size_t bytes = sizeof(Overall);
    for (const auto* list : {&kept.tracks, &kept.albums, &kept.artists}) {
        bytes += list->capacity() * sizeof(RankedPlace);
        for (const RankedPlace& place : *list) {
            bytes += text_bytes(place.name) + text_bytes(place.canonical);
        }
    }
    if (kept.counts) {
        bytes += answer_bytes(*kept.counts);
    }
    return bytes;
}

// The answer's lists from the kept places.
void place_lists(const Overall& kept, WindowCounts& out) {
    out.track_pairs.clear();
    for (const RankedPlace& place : kept.tracks) {
        out.track_pairs.emplace_back(place.id, place.plays);
    }
    out.album_pairs.clear();
    for (const RankedPlace& place : kept.albums) {
        out.album_pairs.emplace_back(place.id, place.plays);
    }
    out.top_artists.clear();
    for (const RankedPlace& place : kept.artists) {
        TopArtist artist;
        artist.id = place.id;
        artist.name = place.name;
        artist.plays = place.plays;
        out.top_artists.push_back(std::move(artist));
    }
}

} // namespace

// Counted from the summaries in the view of the caller's read transaction, with the counters
// of the tables watched; kept (built) when each of them has one.
void count_overall_afresh(Connection& conn, Overall& kept, const std::string& account,
                          std::int64_t offset_ms, std::int64_t limit, const Serials& serials) {
    kept = Overall{};
    std::set<std::string> tables(std::begin(kSumsSources), std::end(kSumsSources));
    SummaryCounts counted;
    {
        storage::TablesRead seen;
        for (const char* sql : {kNewPlays, kPlayedTrackFacts, kTrackSums, kAlbumSums,
                                kArtistGroupSums, kLibrarySums}) {
            (void)conn.cached(sql);
        }
        counted = count_from_summaries(conn, account, true, kAllTime, offset_ms, limit);
        tables.insert(seen.names().begin(), seen.names().end());
        seen.forget();
    }
    kept.last_id = conn.cached(kLastPlayId).scalar_int().value_or(0);
    kept.tables.assign(tables.begin(), tables.end());
    kept.tracks = std::move(counted.tracks);
    kept.albums = std::move(counted.albums);
    kept.artists = std::move(counted.artists);
    kept.counts = std::make_shared<const WindowCounts>(std::move(counted.counts));
    kept.bytes = overall_bytes(kept);
    const auto play_serial = serials.find(std::string(kPlayLog));
    const auto summary_serial = serials.find(std::string(kPlaySummary));
    if (play_serial == serials.end() || summary_serial == serials.end()) {
        return;
    }
    kept.play_serial = play_serial->second;
    kept.summary_serial = summary_serial->second;
    for (const std::string& table : tables) {
        if (table == kPlayLog || table == kPlaySummary || table.starts_with(kSumsPrefix)) {
            continue;
        }
        const auto it = serials.find(table);
        if (it == serials.end()) {
            return;
        }
        kept.serials.emplace_back(table, it->second);
    }
    kept.built = true;
}

// Carries the kept counts forward by the plays since, in the view of the caller's read
// transaction; false when they cannot be (anything but new plays written, or too many plays
// since).
bool carry_overall(Connection& conn, Overall& kept, const std::string& account,
                   std::int64_t offset_ms, std::int64_t limit, const Serials& serials) {
    if (!kept.built || !serials_stand(kept.serials, serials)) {
        return false;
    }
    const auto play_serial = serials.find(std::string(kPlayLog));
    const auto summary_serial = serials.find(std::string(kPlaySummary));
    if (play_serial == serials.end() || summary_serial == serials.end()) {
        return false;
    }
    const NewPlays since = new_plays(conn, kept.last_id, account, kAllTime);
    const std::vector<NewListen>& mine = since.mine;
    const std::int64_t last_id = since.last_id;
    // Each play logged moved the log's counter once, and each submitted one the play summary's:
    // any other write to them moved one more.
    if (since.logged > kMostNewPlays || play_serial->second - kept.play_serial != since.logged ||
        summary_serial->second - kept.summary_serial != since.submitted) {
        return false;
    }
    if (!mine.empty()) {
        struct Facts {
            bool available = false;
            bool member = false;
            std::optional<Uuid> album;
            std::int64_t duration_ms = 0;
            std::optional<std::string> group; // the first artist's, when its library counts
        };
        std::unordered_map<Uuid, Facts, util::UuidHash> facts;
        {
            std::vector<Uuid> ids;
            for (const NewListen& listen : mine) {
                if (std::find(ids.begin(), ids.end(), listen.track) == ids.end()) {
                    ids.push_back(listen.track);
                }
            }
            auto stmt = conn.cached(kPlayedTrackFacts);
            stmt.bind(1, account);
            stmt.bind(2, id_json(ids));
            while (stmt.step()) {
                const Row row = stmt.row();
                Facts& f = facts[storage::decode_uuid(row.text(0))];
                f.available = row.integer(1) == 1;
                f.member = !row.is_null(2) && row.integer(2) == 1;
                if (!row.is_null(3)) {
                    f.album = storage::decode_uuid(row.text(3));
                }
                f.duration_ms = row.integer(4);
                if (!row.is_null(5) && !row.is_null(6) && row.integer(6) == 1) {
                    f.group = std::string(row.text(5));
                }
            }
        }
        // What the new plays added to each sum, and the tracks they counted.
        WindowCounts next = *kept.counts;
        std::unordered_map<Uuid, std::int64_t, util::UuidHash> album_added;
        std::unordered_map<std::string, std::int64_t> group_added;
        std::vector<Uuid> tracks;
        for (const NewListen& listen : mine) {
            const auto it = facts.find(listen.track);
            if (it == facts.end() || !it->second.available) {
                continue; // an unavailable track's plays are in no sum
            }
            const Facts& f = it->second;
            if (f.album) {
                album_added[*f.album] += 1;
            }
            if (f.group) {
                group_added[*f.group] += 1;
            }
            if (f.member) {
                if (!add_to_timeline(next.days, listen.played_at, offset_ms, f.duration_ms)) {
                    return false;
                }
                if (std::find(tracks.begin(), tracks.end(), listen.track) == tracks.end()) {
                    tracks.push_back(listen.track);
                }
            }
        }
        const auto read_places = [&](const char* sql, const std::string& keys, auto&& place) {
            auto stmt = conn.cached(sql);
            stmt.bind(1, account);
            stmt.bind(2, keys);
            std::vector<RankedPlace> out;
            while (stmt.step()) {
                out.push_back(place(stmt.row()));
            }
            return out;
        };
        const auto keyed = [](const Row& row) {
            return RankedPlace{storage::decode_uuid(row.text(0)),
                               row.integer(1),
                               row.integer(2),
                               std::string(row.text(3)),
                               {}};
        };
        if (!tracks.empty()) {
            rank_anew(kept.tracks, read_places(kTrackSums, id_json(tracks), keyed), limit, false);
        }
        if (!album_added.empty()) {
            std::vector<Uuid> ids;
            for (const auto& [id, added] : album_added) {
                ids.push_back(id);
            }
            auto fresh = read_places(kAlbumSums, id_json(ids), keyed);
            for (const RankedPlace& place : fresh) {
                if (place.plays <= album_added[place.id]) {
                    next.totals.albums += 1; // its first plays
                }
            }
            rank_anew(kept.albums, std::move(fresh), limit, false);
        }
        if (!group_added.empty()) {
            std::string names = json::new_buffer();
            auto array = json::begin_array(names, group_added.size());
            for (const auto& [name, added] : group_added) {
                json::element_str(array, name);
            }
            json::end_array(array);
            auto fresh = read_places(kArtistGroupSums, names, [](const Row& row) {
                return RankedPlace{storage::decode_uuid(row.text(1)), row.integer(3),
                                   row.integer(4), std::string(row.text(2)),
                                   std::string(row.text(0))};
            });
            for (const RankedPlace& place : fresh) {
                if (place.plays <= group_added[place.canonical]) {
                    next.totals.artists += 1;
                }
            }
            rank_anew(kept.artists, std::move(fresh), limit, true);
        }
        {
            auto stmt = conn.cached(kLibrarySums);
            stmt.bind(1, account);
            if (stmt.step()) {
                next.totals.plays = stmt.row().integer(0);
                next.totals.listening_ms = stmt.row().integer(1);
                next.totals.tracks = stmt.row().integer(2);
            }
        }
        place_lists(kept, next);
        read_artwork(conn, next.top_artists);
        next.top_genres = summary_genres(conn, account, limit);
        next.first_listen = first_listen(conn, account, kAllTime);
        next.last_listen = last_listen(conn, account, kAllTime);
        kept.counts = std::make_shared<const WindowCounts>(std::move(next));
        kept.bytes = overall_bytes(kept);
    }
    kept.last_id = last_id;
    kept.play_serial = play_serial->second;
    kept.summary_serial = summary_serial->second;
    return true;
}

} // namespace tarnwick::services::statistics
