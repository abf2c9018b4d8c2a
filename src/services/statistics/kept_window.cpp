// A window's counts: counted from its plays and the catalogue, and brought up to date by the
// plays since (statistics_kept.hpp says how); the answer made from them.

#include "services/statistics/kept_parts.hpp"
#include "services/statistics/statistics_kept.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/visibility.hpp"
#include "storage/decode.hpp"
#include "util/assert.hpp"
#include "util/sql_text.hpp"

namespace tarnwick::services::statistics {

namespace {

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
        bytes += answer_bytes(*kept.counts);
    }
    return bytes;
}

} // namespace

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

} // namespace tarnwick::services::statistics
