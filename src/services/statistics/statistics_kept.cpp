#include "services/statistics/statistics_kept.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "catalog/read_support.hpp"
#include "catalog/visibility.hpp"
#include "storage/collation.hpp"
#include "storage/decode.hpp"
#include "storage/sqlite.hpp"
#include "storage/verified_cache.hpp"
#include "util/assert.hpp"
#include "util/fifo_mutex.hpp"
#include "util/saturating.hpp"
#include "util/sql_text.hpp"
#include "util/work_limit.hpp"
#include "json/writer.hpp"

namespace tarnwick::services::statistics {

namespace {

using storage::Connection;
using storage::Row;
using util::Uuid;

constexpr std::int64_t kOneDayMs = 86'400'000;
// With more plays logged since (by anyone) the window is counted again rather than followed play
// by play.
constexpr std::int64_t kMostNewPlays = 20'000;

// The plays logged after ?1 (every account's: the play log's change counter counts them all), at
// most ?2, by the log's key.
constexpr const char* kNewPlays =
    "SELECT id, user_id, track_id, submission, played_at FROM play_event WHERE id > ?1 ORDER BY "
    "id LIMIT ?2";
constexpr const char* kLastPlayId = "SELECT COALESCE(MAX(id), 0) FROM play_event";
// The account's (?1) listens in the window from ?2, by time (play_event_user_time_idx, which
// holds every column read).
constexpr const char* kWindowPlays =
    "SELECT track_id, played_at FROM play_event WHERE user_id=?1 AND played_at >= ?2 AND "
    "+submission=1";
// The listens the window left behind when its first instant moved from ?2 to ?3, among the plays
// it had counted (up to the play ?4), by time: never by the log's key, which would walk every
// play before ?4.
constexpr const char* kLeftPlays =
    "SELECT track_id FROM play_event WHERE user_id=?1 AND played_at >= ?2 AND played_at < ?3 AND "
    "+submission=1 AND +id <= ?4";
// What the answer needs of each track of ?2 (a JSON array of ids) for the account ?1: its title
// (for ties), length, album, first credited artist and whether the account may see it.
constexpr const char* kTrackFacts = util::sql<
    "SELECT t.id, t.title, t.duration_ms, t.album_id, (SELECT tp.artist_id FROM track_participant "
    "tp WHERE tp.track_id=t.id AND tp.role='artist' ORDER BY tp.position LIMIT 1) AS artist_id, (",
    catalog::kVisibleTrack,
    ") AS visible FROM json_each(?2) j CROSS JOIN track t ON t.id=j.value">.data();
constexpr const char* kGenreLinks =
    "SELECT tg.track_id, tg.genre_id FROM json_each(?1) j CROSS JOIN track_genre tg ON "
    "tg.track_id=j.value";
constexpr const char* kAlbumTitles =
    "SELECT id, title FROM album WHERE id IN (SELECT value FROM json_each(?1))";
constexpr const char* kArtistNames =
    "SELECT id, name, canonical_name FROM artist WHERE id IN (SELECT value FROM json_each(?1))";
constexpr const char* kGenreNames =
    "SELECT id, name, canonical_name FROM genre WHERE id IN (SELECT value FROM json_each(?1))";
// The picture shown with each artist of ?1: the chosen portrait, else the artist's own.
constexpr const char* kArtwork =
    "SELECT j.value AS id, COALESCE((SELECT c.artwork_hash FROM artist_image_choice c WHERE "
    "c.artist_id=j.value AND c.kind='portrait'), (SELECT a.artwork_hash FROM artist a WHERE "
    "a.id=j.value)) AS artwork_hash FROM json_each(?1) j";
constexpr const char* kSerials = "SELECT name, serial FROM table_change";
constexpr std::string_view kPlayLog = "play_event";

std::int64_t day_floor(std::int64_t instant_ms, std::int64_t offset_ms) {
    const std::int64_t local = util::saturating_add(instant_ms, offset_ms);
    std::int64_t day = local / kOneDayMs;
    if (local % kOneDayMs < 0) {
        --day;
    }
    return day;
}

// Ids in the order of their text (lower-case hexadecimal in fixed places: the bytes' order).
bool id_before(const Uuid& a, const Uuid& b) {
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

Serials read_serials(Connection& conn) {
    Serials out;
    auto stmt = conn.cached(kSerials);
    while (stmt.step()) {
        const Row row = stmt.row();
        out.emplace(std::string(row.text(0)), row.integer(1));
    }
    return out;
}

using KeptSerials = std::vector<std::pair<std::string, std::int64_t>>;

bool serials_stand(const KeptSerials& kept, const Serials& now) {
    for (const auto& [name, serial] : kept) {
        const auto it = now.find(name);
        if (it == now.end() || it->second != serial) {
            return false;
        }
    }
    return true;
}

std::string id_json(const std::vector<Uuid>& ids) {
    return catalog::id_array(ids);
}

// Reads the facts of `ids` (tracks not kept yet) into `kept.tracks`, with the names of their
// albums, artists and genres not kept yet; plays are left as they are (a new entry has none).
void read_facts(Connection& conn, Kept& kept, const std::string& account,
                const std::vector<Uuid>& ids) {
    if (ids.empty()) {
        return;
    }
    const std::string json = id_json(ids);
    std::vector<Uuid> albums;
    std::vector<Uuid> artists;
    std::unordered_map<Uuid, std::vector<Uuid>, util::UuidHash> artist_of; // artist -> tracks
    std::unordered_map<Uuid, std::vector<Uuid>, util::UuidHash> album_of;
    for (const Uuid& id : ids) {
        kept.tracks.try_emplace(id); // a track gone from the catalogue: never counted
    }
    {
        auto stmt = conn.cached(kTrackFacts);
        stmt.bind(1, account);
        stmt.bind(2, json);
        while (stmt.step()) {
            const Row row = stmt.row();
            const Uuid id = storage::decode_uuid(row.text(0));
            TrackFacts& facts = kept.tracks[id];
            facts.title = std::string(row.text(1));
            facts.duration_ms = row.is_null(2) ? 0 : row.integer(2);
            facts.visible = row.integer(5) != 0;
            if (!row.is_null(3)) {
                const Uuid album = storage::decode_uuid(row.text(3));
                if (const auto it = kept.album_at.find(album); it != kept.album_at.end()) {
                    facts.album = static_cast<std::int32_t>(it->second);
                } else {
                    auto& waiting = album_of[album];
                    if (waiting.empty()) {
                        albums.push_back(album);
                    }
                    waiting.push_back(id);
                }
            }
            if (!row.is_null(4)) {
                const Uuid artist = storage::decode_uuid(row.text(4));
                if (const auto it = kept.artists.at.find(artist); it != kept.artists.at.end()) {
                    facts.artist = static_cast<std::int32_t>(it->second);
                } else {
                    auto& waiting = artist_of[artist];
                    if (waiting.empty()) {
                        artists.push_back(artist);
                    }
                    waiting.push_back(id);
                }
            }
        }
    }
    if (!albums.empty()) {
        auto stmt = conn.cached(kAlbumTitles);
        stmt.bind(1, id_json(albums));
        while (stmt.step()) {
            const Row row = stmt.row();
            const Uuid album = storage::decode_uuid(row.text(0));
            const auto at = static_cast<std::uint32_t>(kept.albums.size());
            kept.albums.push_back({album, std::string(row.text(1))});
            kept.album_at.emplace(album, at);
            for (const Uuid& track : album_of[album]) {
                kept.tracks[track].album = static_cast<std::int32_t>(at);
            }
        }
    }
    if (!artists.empty()) {
        auto stmt = conn.cached(kArtistNames);
        stmt.bind(1, id_json(artists));
        while (stmt.step()) {
            const Row row = stmt.row();
            const Uuid artist = storage::decode_uuid(row.text(0));
            kept.artists.add(artist, std::string(row.text(1)), std::string(row.text(2)));
            const auto at = static_cast<std::int32_t>(kept.artists.at.at(artist));
            for (const Uuid& track : artist_of[artist]) {
                kept.tracks[track].artist = at;
            }
        }
    }
    std::vector<std::pair<Uuid, Uuid>> links;
    std::vector<Uuid> genres;
    {
        auto stmt = conn.cached(kGenreLinks);
        stmt.bind(1, json);
        while (stmt.step()) {
            const Row row = stmt.row();
            links.emplace_back(storage::decode_uuid(row.text(0)),
                               storage::decode_uuid(row.text(1)));
            if (!kept.genres.at.contains(links.back().second)) {
                genres.push_back(links.back().second);
            }
        }
    }
    if (!genres.empty()) {
        std::sort(genres.begin(), genres.end(), id_before);
        genres.erase(std::unique(genres.begin(), genres.end()), genres.end());
        auto stmt = conn.cached(kGenreNames);
        stmt.bind(1, id_json(genres));
        while (stmt.step()) {
            const Row row = stmt.row();
            kept.genres.add(storage::decode_uuid(row.text(0)), std::string(row.text(1)),
                            std::string(row.text(2)));
        }
    }
    for (const auto& [track, genre] : links) {
        if (const auto it = kept.genres.at.find(genre); it != kept.genres.at.end()) {
            kept.tracks[track].genres.push_back(it->second);
        }
    }
}

// One counted listen of a kept track.
void count_listen(Kept& kept, TrackFacts& facts, std::int64_t played_at, std::int64_t offset_ms) {
    facts.plays += 1;
    facts.last_played = facts.plays == 1 ? played_at : std::max(facts.last_played, played_at);
    if (facts.visible) {
        auto& day = kept.days[day_floor(played_at, offset_ms)];
        day.first += 1;
        day.second += facts.duration_ms;
    }
}

// Counts the window's plays into the kept tracks (reading the facts of those not kept yet), in
// the view of the caller's read transaction, with the last play the view holds.
void count_plays(Connection& conn, Kept& kept, const std::string& account, std::int64_t from,
                 std::int64_t offset_ms) {
    kept.last_id = conn.cached(kLastPlayId).scalar_int().value_or(0);
    std::vector<std::pair<Uuid, std::int64_t>> plays;
    {
        auto stmt = conn.cached(kWindowPlays);
        stmt.bind(1, account);
        stmt.bind(2, from);
        while (stmt.step()) {
            const Row row = stmt.row();
            plays.emplace_back(storage::decode_uuid(row.text(0)), row.integer(1));
        }
    }
    std::vector<Uuid> unknown;
    {
        std::unordered_map<Uuid, bool, util::UuidHash> seen;
        for (const auto& play : plays) {
            if (!kept.tracks.contains(play.first) && seen.try_emplace(play.first, true).second) {
                unknown.push_back(play.first);
            }
        }
    }
    // In the order of the track key: each index page is then read once, not once per track on
    // it.
    std::sort(unknown.begin(), unknown.end(), id_before);
    read_facts(conn, kept, account, unknown);
    for (const auto& [track, played_at] : plays) {
        count_listen(kept, kept.tracks[track], played_at, offset_ms);
    }
    kept.from = from;
}

// The window counted from its plays and the catalogue, in the view of the caller's read
// transaction. Answers whether the counts may be kept (every table they rest on has a change
// counter).
bool count_afresh(Connection& conn, Kept& kept, const std::string& account, std::int64_t from,
                  std::int64_t offset_ms, const Serials& serials) {
    kept = Kept{};
    std::vector<std::string> tables;
    {
        storage::TablesRead seen;
        // Every statement the counts may be brought up to date by is noted, run now or not: a
        // window without genres today may read a genre's name with its next play.
        for (const char* sql : {kTrackFacts, kGenreLinks, kAlbumTitles, kArtistNames, kGenreNames,
                                kNewPlays, kLeftPlays}) {
            (void)conn.cached(sql);
        }
        count_plays(conn, kept, account, from, offset_ms);
        tables.assign(seen.names().begin(), seen.names().end());
        seen.forget();
    }
    const auto play_serial = serials.find(std::string(kPlayLog));
    if (play_serial == serials.end()) {
        return false;
    }
    kept.play_serial = play_serial->second;
    for (const std::string& table : tables) {
        if (table == kPlayLog) {
            continue;
        }
        const auto it = serials.find(table);
        if (it == serials.end()) {
            return false;
        }
        kept.serials.emplace_back(table, it->second);
    }
    kept.built = true;
    return true;
}

// The window's plays counted again with the facts kept, which still hold (their tables'
// counters stand): for a play log changed otherwise than by new plays, or a window begun
// earlier than the one kept.
void recount_plays(Connection& conn, Kept& kept, const std::string& account, std::int64_t from,
                   std::int64_t offset_ms, std::int64_t play_serial) {
    for (auto& [id, facts] : kept.tracks) {
        facts.plays = 0;
        facts.last_played = 0;
    }
    kept.days.clear();
    count_plays(conn, kept, account, from, offset_ms);
    std::erase_if(kept.tracks, [](const auto& entry) { return entry.second.plays <= 0; });
    kept.play_serial = play_serial;
    kept.counts.reset();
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
                   std::int64_t from) {
    NewPlays out;
    out.last_id = after;
    auto stmt = conn.cached(kNewPlays);
    stmt.bind(1, after);
    stmt.bind(2, kMostNewPlays + 1);
    while (stmt.step()) {
        const Row row = stmt.row();
        ++out.logged;
        out.last_id = row.integer(0);
        if (row.integer(3) != 1) {
            continue;
        }
        ++out.submitted;
        if (row.text(1) == account && row.integer(4) >= from) {
            out.mine.push_back({storage::decode_uuid(row.text(2)), row.integer(4)});
        }
    }
    return out;
}

enum class Followed : std::uint8_t { Yes, Recount, Afresh };

// Brings kept counts up to date with the plays since, in the view of the caller's read
// transaction: Yes when it did, Recount when the play log changed otherwise than by new plays
// (or the window begins earlier) and the facts kept still hold, Afresh when they may not. Drops
// the kept answer when anything it shows changed.
Followed follow(Connection& conn, Kept& kept, const std::string& account, std::int64_t from,
                std::int64_t offset_ms, const Serials& serials) {
    if (!kept.built || !serials_stand(kept.serials, serials)) {
        return Followed::Afresh;
    }
    const auto play_serial = serials.find(std::string(kPlayLog));
    if (play_serial == serials.end()) {
        return Followed::Afresh;
    }
    if (from < kept.from) {
        return Followed::Recount;
    }
    const NewPlays since = new_plays(conn, kept.last_id, account, from);
    const std::vector<NewListen>& mine = since.mine;
    const std::int64_t last_id = since.last_id;
    // Every row written to the play log moves its counter once: only when it moved by the plays
    // logged since (each still there) was nothing deleted or changed.
    if (since.logged > kMostNewPlays || play_serial->second - kept.play_serial != since.logged) {
        return Followed::Recount;
    }
    bool changed = !mine.empty();
    if (from > kept.from) {
        changed = true;
        auto stmt = conn.cached(kLeftPlays);
        stmt.bind(1, account);
        stmt.bind(2, kept.from);
        stmt.bind(3, from);
        stmt.bind(4, kept.last_id);
        while (stmt.step()) {
            const auto it = kept.tracks.find(storage::decode_uuid(stmt.row().text(0)));
            if (it == kept.tracks.end()) {
                return Followed::Recount; // a listen the counts never had
            }
            TW_ASSERT(it->second.plays > 0, "a listen leaves the window only once it was counted");
            if (--it->second.plays <= 0) {
                kept.tracks.erase(it);
            }
        }
        kept.days.erase(kept.days.begin(), kept.days.lower_bound(day_floor(from, offset_ms)));
        kept.from = from;
    }
    std::vector<Uuid> unknown;
    for (const NewListen& listen : mine) {
        if (!kept.tracks.contains(listen.track) &&
            std::find(unknown.begin(), unknown.end(), listen.track) == unknown.end()) {
            unknown.push_back(listen.track);
        }
    }
    read_facts(conn, kept, account, unknown);
    for (const NewListen& listen : mine) {
        count_listen(kept, kept.tracks[listen.track], listen.played_at, offset_ms);
    }
    kept.last_id = last_id;
    kept.play_serial = play_serial->second;
    if (changed) {
        kept.counts.reset();
    }
    return Followed::Yes;
}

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

WindowCounts make_counts(Connection& conn, const Kept& kept, const std::string& account,
                         std::int64_t limit) {
    WindowCounts out;
    std::vector<Sum> album_sums(kept.albums.size());
    std::vector<Sum> artist_sums(kept.artists.rows.size());
    std::vector<Sum> genre_sums(kept.genres.rows.size());
    struct Ranked {
        const Uuid* id;
        const TrackFacts* facts;
    };
    std::vector<Ranked> tracks;
    tracks.reserve(kept.tracks.size());
    const Uuid* last_id = nullptr;
    std::int64_t last_at = 0;
    for (const auto& [id, facts] : kept.tracks) {
        if (!facts.visible || facts.plays <= 0) {
            continue;
        }
        out.totals.plays += facts.plays;
        out.totals.listening_ms += facts.plays * facts.duration_ms;
        out.totals.tracks += 1;
        if (facts.album >= 0) {
            album_sums[static_cast<std::size_t>(facts.album)].add(facts.plays, facts.last_played);
        }
        if (facts.artist >= 0) {
            artist_sums[static_cast<std::size_t>(facts.artist)].add(facts.plays, facts.last_played);
        }
        for (const std::uint32_t genre : facts.genres) {
            genre_sums[genre].add(facts.plays, facts.last_played);
        }
        tracks.push_back({&id, &facts});
        if (last_id == nullptr || facts.last_played > last_at ||
            (facts.last_played == last_at && id_before(*last_id, id))) {
            last_id = &id;
            last_at = facts.last_played;
        }
    }
    if (last_id != nullptr) {
        out.last_listen = std::pair(*last_id, last_at);
    }

    keep_first(tracks, limit, [](const Ranked& a, const Ranked& b) {
        return ranks_before(Sum{a.facts->plays, a.facts->last_played}, a.facts->title, *a.id,
                            Sum{b.facts->plays, b.facts->last_played}, b.facts->title, *b.id,
                            id_before);
    });
    for (const Ranked& t : tracks) {
        out.track_pairs.emplace_back(*t.id, t.facts->plays);
    }

    std::vector<std::uint32_t> albums;
    for (std::uint32_t i = 0; i < album_sums.size(); ++i) {
        if (album_sums[i].plays > 0) {
            albums.push_back(i);
        }
    }
    out.totals.albums = static_cast<std::int64_t>(albums.size());
    keep_first(albums, limit, [&](std::uint32_t a, std::uint32_t b) {
        return ranks_before(album_sums[a], kept.albums[a].title, kept.albums[a].id, album_sums[b],
                            kept.albums[b].title, kept.albums[b].id, id_before);
    });
    for (const std::uint32_t a : albums) {
        out.album_pairs.emplace_back(kept.albums[a].id, album_sums[a].plays);
    }

    // Artists and genres in groups of one canonical name, each shown by the smallest id and the
    // smallest name among those played (compared as stored, byte by byte).
    struct Group {
        Sum sum;
        const Uuid* id = nullptr;
        const std::string* name = nullptr;
        bool counted = false;
    };
    const auto group_sums = [](const NameTable& table, const std::vector<Sum>& sums) {
        std::vector<Group> groups(table.groups.size());
        for (std::size_t i = 0; i < sums.size(); ++i) {
            if (sums[i].plays <= 0) {
                continue;
            }
            const Named& row = table.rows[i];
            Group& g = groups[row.group];
            g.sum.add(sums[i].plays, sums[i].latest);
            if (!g.counted || id_before(row.id, *g.id)) {
                g.id = &row.id;
            }
            if (!g.counted || row.name < *g.name) {
                g.name = &row.name;
            }
            g.counted = true;
        }
        return groups;
    };
    {
        const auto groups = group_sums(kept.artists, artist_sums);
        std::vector<std::uint32_t> ranked;
        for (std::uint32_t i = 0; i < groups.size(); ++i) {
            if (groups[i].counted) {
                ranked.push_back(i);
            }
        }
        out.totals.artists = static_cast<std::int64_t>(ranked.size());
        keep_first(ranked, limit, [&](std::uint32_t a, std::uint32_t b) {
            return ranks_before(groups[a].sum, *groups[a].name, *groups[a].id, groups[b].sum,
                                *groups[b].name, *groups[b].id, id_before);
        });
        for (const std::uint32_t g : ranked) {
            TopArtist artist;
            artist.id = *groups[g].id;
            artist.name = *groups[g].name;
            artist.plays = groups[g].sum.plays;
            out.top_artists.push_back(std::move(artist));
        }
    }
    {
        const auto groups = group_sums(kept.genres, genre_sums);
        std::vector<std::uint32_t> ranked;
        for (std::uint32_t i = 0; i < groups.size(); ++i) {
            if (groups[i].counted) {
                ranked.push_back(i);
            }
        }
        const auto& canonical = kept.genres.groups;
        keep_first(ranked, limit, [&](std::uint32_t a, std::uint32_t b) {
            return ranks_before(groups[a].sum, *groups[a].name, canonical[a], groups[b].sum,
                                *groups[b].name, canonical[b],
                                [](const std::string& x, const std::string& y) { return x < y; });
        });
        for (const std::uint32_t g : ranked) {
            out.top_genres.push_back({*groups[g].name, groups[g].sum.plays});
        }
    }

    out.days.reserve(kept.days.size());
    for (const auto& [day, sums] : kept.days) {
        out.days.push_back({day, sums.first, sums.second});
    }
    out.first_listen = first_listen(conn, account, kept.from);
    return out;
}

// Each artist's picture, read afresh for every answer (a picture chosen leaves the counts as
// they are).
void read_artwork(Connection& conn, std::vector<TopArtist>& artists) {
    if (artists.empty()) {
        return;
    }
    std::vector<Uuid> ids;
    for (const auto& artist : artists) {
        ids.push_back(artist.id);
    }
    std::unordered_map<Uuid, std::optional<std::string>, util::UuidHash> found;
    auto stmt = conn.cached(kArtwork);
    stmt.bind(1, id_json(ids));
    while (stmt.step()) {
        const Row row = stmt.row();
        found.insert_or_assign(storage::decode_uuid(row.text(0)),
                               row.is_null(1) ? std::nullopt
                                              : std::optional(std::string(row.text(1))));
    }
    for (auto& artist : artists) {
        if (const auto it = found.find(artist.id); it != found.end()) {
            artist.artwork_hash = it->second;
        }
    }
}

std::size_t text_bytes(const std::string& text) {
    return text.capacity() > 15 ? text.capacity() + 1 : 0; // beyond the in-place buffer
}

// What the kept counts hold, by estimate: the entries, the nodes and buckets of their maps
// (two words and an allocation's overhead each) and the texts beyond their in-place buffers.
std::size_t estimate_bytes(const Kept& kept) {
    constexpr std::size_t kNode = 2 * sizeof(void*) + 16;
    std::size_t bytes = sizeof(Kept);
    bytes += kept.tracks.size() * (sizeof(std::pair<const Uuid, TrackFacts>) + kNode) +
             kept.tracks.bucket_count() * sizeof(void*);
    for (const auto& [id, facts] : kept.tracks) {
        bytes += text_bytes(facts.title);
        bytes += facts.genres.capacity() == 0 ? 0 : facts.genres.capacity() * 4 + 16;
    }
    bytes += kept.albums.capacity() * sizeof(Album) +
             kept.album_at.size() * (sizeof(std::pair<const Uuid, std::uint32_t>) + kNode) +
             kept.album_at.bucket_count() * sizeof(void*);
    for (const Album& album : kept.albums) {
        bytes += text_bytes(album.title);
    }
    for (const NameTable* table : {&kept.artists, &kept.genres}) {
        bytes +=
            table->rows.capacity() * sizeof(Named) +
            table->at.size() * (sizeof(std::pair<const Uuid, std::uint32_t>) + kNode) +
            table->at.bucket_count() * sizeof(void*) +
            table->groups.capacity() * sizeof(std::string) +
            table->group_at.size() * (sizeof(std::pair<const std::string, std::uint32_t>) + kNode) +
            table->group_at.bucket_count() * sizeof(void*);
        for (const Named& row : table->rows) {
            bytes += text_bytes(row.name);
        }
        for (const std::string& group : table->groups) {
            bytes += 2 * text_bytes(group); // the group's name and its key
        }
    }
    bytes += kept.days.size() *
             (sizeof(std::pair<const std::int64_t, std::pair<std::int64_t, std::int64_t>>) +
              4 * sizeof(void*) + 16);
    if (kept.counts) {
        bytes += sizeof(WindowCounts) + kept.counts->days.capacity() * sizeof(DayRow) +
                 (kept.counts->track_pairs.capacity() + kept.counts->album_pairs.capacity()) *
                     sizeof(std::pair<Uuid, std::int64_t>) +
                 kept.counts->top_artists.capacity() * (sizeof(TopArtist) + 32) +
                 kept.counts->top_genres.capacity() * (sizeof(TopGenre) + 32);
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------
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

constexpr std::int64_t kAllTime = std::numeric_limits<std::int64_t>::min();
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
        bytes += sizeof(WindowCounts) + kept.counts->days.capacity() * sizeof(DayRow) +
                 (kept.counts->track_pairs.capacity() + kept.counts->album_pairs.capacity()) *
                     sizeof(std::pair<Uuid, std::int64_t>) +
                 kept.counts->top_artists.capacity() * (sizeof(TopArtist) + 32) +
                 kept.counts->top_genres.capacity() * (sizeof(TopGenre) + 32);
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
            std::string names = json::json_out::new_buffer();
            auto array = json::json_out::begin_array(names, group_added.size());
            for (const auto& [name, added] : group_added) {
                json::json_out::element_str(array, name);
            }
            json::json_out::end_array(array);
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

// ---------------------------------------------------------------------------------------------
// Where the windows are kept: in the database's store of kept answers, under no table (a window
// follows the tables it counted itself, play by play), so they close with the database and share
// its one budget and its order of letting go.

// The last answer, for as long as nothing at all is committed: under the database's commit
// mark it was made at (taken before its read and still standing after it), for its window's
// first instant and length.
struct LastAnswer {
    storage::VerifiedCache::Mark mark;
    std::int64_t from = 0;
    std::int64_t limit = 0;
    std::shared_ptr<const WindowCounts> counts;
};

struct Window {
    util::FifoMutex turn; // one request at a time brings the window up to date
    Kept kept;            // under `turn`: a window's
    Overall overall;      // under `turn`: every play's
    std::mutex last_mutex;
    std::optional<LastAnswer> last; // under `last_mutex`
};

constexpr auto kWindowKind = storage::VerifiedKind::StatisticsWindow;

struct Key {
    Uuid account;
    std::uint8_t period = 0;
    std::int32_t offset = 0;
    // The lists' length for the counts over all time, which keep only the places shown; 0 for a
    // window, whose kept counts make lists of any length.
    std::int64_t limit = 0;
};

// The store's key: the account's 16 bytes, then the period, the offset and the length.
storage::CredentialDigest digest_of(const Key& key) {
    storage::CredentialDigest digest{};
    std::copy(key.account.bytes.begin(), key.account.bytes.end(), digest.begin());
    digest[16] = key.period;
    const auto offset = static_cast<std::uint32_t>(key.offset);
    const auto limit = static_cast<std::uint64_t>(key.limit);
    for (std::size_t i = 0; i < 4; ++i) {
        digest[17 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    for (std::size_t i = 0; i < 8; ++i) {
        digest[21 + i] = static_cast<std::uint8_t>(limit >> (8 * i));
    }
    return digest;
}

// The window kept under the key, if any.
std::shared_ptr<Window> kept_window(storage::VerifiedCache& cache, const Key& key) {
    const auto found = cache.find_lasting(kWindowKind, digest_of(key), false);
    // The store keeps the window as it keeps any answer; the request holding the window's turn
    // brings it up to date in place.
    return found ? std::static_pointer_cast<Window>(std::const_pointer_cast<void>(found->value))
                 : nullptr;
}

std::shared_ptr<Window> window_for(storage::VerifiedCache& cache, const Key& key) {
    // One maker at a time per database, so two first requests share one window.
    const auto lease = cache.reading_turns().lease("statistics window");
    const auto guard = lease.mutex().lock();
    if (auto window = kept_window(cache, key)) {
        return window;
    }
    auto window = std::make_shared<Window>();
    auto lasting = std::make_shared<storage::VerifiedCache::Lasting>();
    lasting->value = window;
    lasting->bytes = sizeof(Window);
    cache.keep_lasting(kWindowKind, digest_of(key), std::move(lasting));
    return window;
}

// Notes what the window holds now; the store lets go of the least recently used answers while
// all hold more than its budget.
void note(storage::VerifiedCache& cache, const Key& key, const std::shared_ptr<Window>& window,
          std::size_t bytes) {
    // Nothing when the window was let go meanwhile.
    cache.resize_lasting(kWindowKind, digest_of(key), window.get(), sizeof(Window) + bytes);
}

// The window's last answer while nothing was committed since it was made.
std::shared_ptr<const WindowCounts> last_answer(const storage::VerifiedCache& cache, Window& window,
                                                std::int64_t from, std::int64_t limit) {
    const auto now = cache.mark();
    const std::lock_guard lock(window.last_mutex);
    if (now && window.last && window.last->mark == *now && window.last->from == from &&
        window.last->limit == limit) {
        return window.last->counts;
    }
    return nullptr;
}

std::shared_ptr<const WindowCounts> counted(Connection& conn, Kept& kept,
                                            const std::string& account, std::int64_t from,
                                            std::int64_t offset_ms, std::int64_t limit) {
    const storage::ReadTransaction view(conn);
    const Serials serials = read_serials(conn);
    switch (follow(conn, kept, account, from, offset_ms, serials)) {
    case Followed::Yes:
        break;
    case Followed::Recount:
        recount_plays(conn, kept, account, from, offset_ms, serials.at(std::string(kPlayLog)));
        break;
    case Followed::Afresh:
        count_afresh(conn, kept, account, from, offset_ms, serials);
        break;
    }
    if (!kept.counts || kept.counts_limit != limit) {
        kept.counts = std::make_shared<const WindowCounts>(make_counts(conn, kept, account, limit));
        kept.counts_limit = limit;
        // Whatever changed the counts dropped the answer made from them: measured again with it.
        kept.bytes = estimate_bytes(kept);
    }
    auto out = std::make_shared<WindowCounts>(*kept.counts);
    read_artwork(conn, out->top_artists);
    if (!kept.built) {
        kept = Kept{}; // counted in a view whose tables cannot all be watched: not kept
    }
    return out;
}

// The counts of the window under the key through `count` (the connection, the window; gives
// the counts and whether they were kept), one request at a time, with the last answer kept
// while nothing is committed.
template <class Count>
std::shared_ptr<const WindowCounts> through_window(const storage::Database& db, const Key& key,
                                                   std::int64_t from, std::int64_t limit,
                                                   Count&& count) {
    auto* cache = storage::verified_cache(db);
    const auto window = window_for(*cache, key);
    if (auto answer = last_answer(*cache, *window, from, limit)) {
        return answer;
    }
    // One request at a time per window. A caller whose request is over stops waiting; its own
    // count then stops at its first step.
    util::FifoMutex::Guard turn;
    while (!turn.owns_lock() && !util::work_limit_reached()) {
        turn = window->turn.try_lock_until(std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(100));
    }
    if (!turn.owns_lock()) {
        return nullptr;
    }
    if (auto answer = last_answer(*cache, *window, from, limit)) {
        return answer; // made by the caller ahead in line
    }
    std::shared_ptr<const WindowCounts> out;
    bool kept = false;
    std::size_t bytes = 0;
    const auto before = cache->mark();
    {
        auto conn = db.acquire();
        std::tie(out, kept, bytes) = count(*conn, *window);
    }
    {
        // Kept only when no commit came between the mark and the end of the read: the read's
        // view is then the database at that mark.
        const std::lock_guard lock(window->last_mutex);
        if (before && kept && cache->mark() == before) {
            window->last = LastAnswer{*before, from, limit, out};
        } else {
            window->last.reset();
        }
    }
    note(*cache, key, window, bytes);
    return out;
}

} // namespace

std::shared_ptr<const WindowCounts>
kept_window_counts(const storage::Database& db, const util::Uuid& account, StatsPeriod period,
                   std::int64_t from, std::int32_t utc_offset_minutes, std::int64_t limit) {
    auto* cache = storage::verified_cache(db);
    if (cache == nullptr) {
        return nullptr;
    }
    const Key key{account, static_cast<std::uint8_t>(period), utc_offset_minutes};
    return through_window(db, key, from, limit, [&](Connection& conn, Window& window) {
        try {
            auto out = counted(conn, window.kept, account.to_string(), from,
                               std::int64_t{utc_offset_minutes} * 60'000, limit);
            return std::tuple(out, window.kept.built, window.kept.bytes);
        } catch (...) {
            window.kept = Kept{}; // half brought up to date: counted afresh next time
            throw;
        }
    });
}

std::shared_ptr<const WindowCounts> kept_overall_counts(const storage::Database& db,
                                                        const util::Uuid& account,
                                                        std::int32_t utc_offset_minutes,
                                                        std::int64_t limit) {
    auto* cache = storage::verified_cache(db);
    if (cache == nullptr) {
        return nullptr;
    }
    const Key key{account, static_cast<std::uint8_t>(StatsPeriod::All), utc_offset_minutes, limit};
    // The counts rest on the tables they were counted from, which a caller remembering them
    // (catalog::remembered_read) is told of; the counters and the play log, read to carry them
    // forward, are not among them.
    std::vector<std::string> rests_on;
    auto out = through_window(db, key, kAllTime, limit, [&](Connection& conn, Window& window) {
        Overall& kept = window.overall;
        const std::string me = account.to_string();
        const std::int64_t offset_ms = std::int64_t{utc_offset_minutes} * 60'000;
        try {
            storage::TablesRead unnoted;
            {
                const storage::ReadTransaction view(conn);
                const Serials serials = read_serials(conn);
                if (!carry_overall(conn, kept, me, offset_ms, limit, serials)) {
                    count_overall_afresh(conn, kept, me, offset_ms, limit, serials);
                }
            }
            unnoted.forget();
        } catch (...) {
            kept = Overall{}; // half carried forward: counted afresh next time
            throw;
        }
        auto counts = kept.counts;
        const bool built = kept.built;
        if (built) {
            rests_on = kept.tables;
        } else {
            kept = Overall{}; // counted in a view whose tables cannot all be watched: not kept
        }
        return std::tuple(counts, built, kept.bytes);
    });
    // (The last answer, given without a read, names none: it is then not remembered.)
    if (auto* reads = storage::TablesRead::current(); reads != nullptr && out) {
        for (const std::string& table : rests_on) {
            reads->add(table);
        }
    }
    return out;
}

std::shared_ptr<const WindowCounts>
kept_current_counts(const storage::Database& db, const util::Uuid& account, StatsPeriod period,
                    std::int64_t from, std::int32_t utc_offset_minutes, std::int64_t limit) {
    auto* cache = storage::verified_cache(db);
    if (cache == nullptr) {
        return nullptr;
    }
    const auto window =
        kept_window(*cache, Key{account, static_cast<std::uint8_t>(period), utc_offset_minutes,
                                period == StatsPeriod::All ? limit : 0});
    return window ? last_answer(*cache, *window, from, limit) : nullptr;
}

std::size_t kept_bytes(const storage::Database& db) {
    const auto* cache = storage::verified_cache(db);
    if (cache == nullptr) {
        return 0;
    }
    for (const auto& of : cache->lasting_stats()) {
        if (of.kind == kWindowKind) {
            return of.bytes;
        }
    }
    return 0;
}

} // namespace tarnwick::services::statistics
