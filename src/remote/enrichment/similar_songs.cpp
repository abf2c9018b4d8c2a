#include "remote/enrichment/similar_songs.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <unordered_map>

#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "catalog/remembered.hpp"
#include "catalog/songs.hpp"
#include "catalog/visibility.hpp"
#include "core/names.hpp"
#include "remote/enrichment/artist_enrichment.hpp"
#include "remote/enrichment/enrichment_cache.hpp"
#include "storage/decode.hpp"
#include "storage/deferred_indexes.hpp"
#include "util/service_error.hpp"
#include "util/sql_text.hpp"
#include "json/writer.hpp"

namespace tarnwick::remote::enrichment {

namespace {

// The account's available tracks crediting the seed name (?1 the account, ?2 the name) as
// track artist or as album artist of their album. The credits are reached from the name's
// artist rows (by library and canonical name), never by a scan of every track: the unary plus
// keeps the planner on the credited ids instead of walking the libraries' available tracks.
constexpr std::string_view kSeedTracks = util::sql<
    "WITH named AS (SELECT a.id FROM library_member m JOIN artist a ON a.library_id=m.library_id "
    "AND a.canonical_name=?2 WHERE m.user_id=?1), seed AS (SELECT t.id, t.album_id, t.year FROM "
    "track t ",
    catalog::kMemberJoin, " WHERE ", catalog::kVisibleToFirstSteered,
    " AND t.id IN (SELECT tp.track_id FROM named JOIN track_participant tp ON "
    "tp.artist_id=named.id AND tp.role='artist' UNION SELECT t2.id FROM named JOIN "
    "album_participant ap ON ap.artist_id=named.id AND ap.role='albumartist' JOIN track t2 ON "
    "t2.album_id=ap.album_id)) ">;

const std::string& co_credits_sql() {
    static const std::string sql =
        std::string(kSeedTracks) +
        "SELECT name, COUNT(DISTINCT track) AS n FROM (SELECT a.canonical_name AS name, s.id AS "
        "track FROM seed s JOIN track_participant tp ON tp.track_id=s.id AND tp.role='artist' "
        "JOIN artist a ON a.id=tp.artist_id UNION SELECT a.canonical_name, s.id FROM seed s "
        "CROSS JOIN album_participant ap ON ap.album_id=s.album_id AND ap.role='albumartist' JOIN "
        "artist a ON a.id=ap.artist_id) WHERE name<>?2 GROUP BY name";
    return sql;
}

const std::string& seed_genres_sql() {
    static const std::string sql =
        std::string(kSeedTracks) +
        "SELECT json_group_array(name) FROM (SELECT DISTINCT g.canonical_name AS name FROM seed s "
        "JOIN track_genre tg ON tg.track_id=s.id JOIN genre g ON g.id=tg.genre_id)";
    return sql;
}

// The other track artists of the seed genres' available tracks with how many of those genres
// they carry (?1 the account, ?2 the seed name, ?3 the genres). A library that owes no
// derivation gives its (genre, name) pairs from the ones its derivation keeps
// (artist_name_genre: exactly what its track rows give while it owes nothing), a few index
// entries per name. The others give them from the genres' links (a link lies in its genre row's
// library and its track's), less the links of those libraries' unavailable tracks (by their own
// index), so no track row is read; each artist's genres are made distinct before its name is
// read.
constexpr std::string_view kSharedGenresSql = util::sql<
    "SELECT name, COUNT(DISTINCT genre) AS n FROM (SELECT x.artist_name AS name, x.genre_name AS "
    "genre FROM library_member m CROSS JOIN library l ON l.id=m.library_id CROSS JOIN "
    "artist_name_genre x ON x.library_id=m.library_id AND x.genre_name IN (SELECT value FROM "
    "json_each(?3)) WHERE m.user_id=?1 AND l.derivations_owed=0 UNION ALL SELECT "
    "a.canonical_name, c.genre FROM (SELECT DISTINCT tp.artist_id, g.canonical_name AS genre FROM "
    "library_member m CROSS JOIN library l ON l.id=m.library_id CROSS JOIN genre g ON "
    "g.library_id=m.library_id AND g.canonical_name IN (SELECT value FROM json_each(?3)) CROSS "
    "JOIN track_genre tg ON tg.genre_id=g.id CROSS JOIN track_participant tp ON "
    "tp.track_id=tg.track_id AND tp.role='artist' WHERE m.user_id=?1 AND l.derivations_owed<>0 "
    "AND tg.track_id NOT IN ",
    catalog::kUnavailableOfFirst,
    ") c CROSS JOIN artist a ON a.id=c.artist_id) WHERE name<>?2 GROUP BY name">;

// The names heard within the window after the seed's latest plays (?3 of them, ?4 the window).
// Those plays are found from the seed's tracks (each track's plays on the log's track index,
// the account's submitted ones kept, sorted), not by walking the account's plays newest first
// until enough are the seed's: that walk reads every play back to the seed's 500th latest, or
// all of them. `+pe.user_id` keeps the planner off the time index for them, where the account's
// equality would walk every play of the account once per seed track. The plays heard are
// counted per track before their tracks and credits are read: a listener's sessions come back
// to the same few tracks, so each is read once rather than once per play (a name's count is the
// same sum of its tracks' plays).
const std::string& together_sql() {
    static const std::string sql =
        std::string(kSeedTracks) +
        ", seed_plays AS (SELECT pe.played_at AS at FROM seed s CROSS JOIN play_event pe ON "
        "+pe.user_id=?1 AND pe.submission=1 AND pe.track_id=s.id ORDER BY pe.played_at DESC "
        "LIMIT ?3), heard AS (SELECT pe.track_id AS id, COUNT(*) AS plays FROM seed_plays sp JOIN "
        "play_event pe ON pe.user_id=?1 AND pe.submission=1 AND pe.played_at>sp.at AND "
        "pe.played_at<=sp.at+?4 GROUP BY pe.track_id) SELECT a.canonical_name AS name, "
        "SUM(h.plays) AS n FROM heard h JOIN track t ON t.id=h.id " +
        std::string(catalog::kMemberJoin.view()) +
        " JOIN track_participant tp ON tp.track_id=t.id AND tp.role='artist' JOIN artist a ON "
        "a.id=tp.artist_id WHERE " +
        std::string(catalog::kVisibleToFirst.view()) +
        " AND a.canonical_name<>?2 GROUP BY a.canonical_name";
    return sql;
}

const std::string& seed_year_sql() {
    static const std::string sql =
        std::string(kSeedTracks) + "SELECT AVG(year) AS y, COUNT(year) AS n FROM seed";
    return sql;
}

// The mean year of each name's available tracks (?1 the account, ?2 the names): the sum and
// number of those years per library, from the ones a library's derivation keeps while it owes
// nothing (artist_name_years, one index entry per name and library), else from the names' artist
// rows (by library and canonical name) to their track-artist credits and those tracks, so that
// only the asked names' tracks are read (CROSS JOIN fixes that order). A track counts once per
// name; a library's tracks are its own, so the sums add up across libraries. The mean is the
// sum over the count as AVG divides it, to the same double.
constexpr std::string_view kCandidateYearsSql = util::sql<
    "SELECT name, CAST(SUM(s) AS REAL) / SUM(n) AS y FROM (SELECT x.artist_name AS name, "
    "x.year_sum AS s, x.year_tracks AS n FROM json_each(?2) j CROSS JOIN library_member m ON "
    "m.user_id=?1 CROSS JOIN library l ON l.id=m.library_id CROSS JOIN artist_name_years x ON "
    "x.library_id=m.library_id AND x.artist_name=j.value WHERE l.derivations_owed=0 UNION ALL "
    "SELECT name, SUM(year), COUNT(*) FROM (SELECT DISTINCT a.canonical_name AS name, t.id, "
    "t.year FROM json_each(?2) n CROSS JOIN library_member m CROSS JOIN library l ON "
    "l.id=m.library_id CROSS JOIN artist a ON a.library_id=m.library_id AND "
    "a.canonical_name=n.value CROSS JOIN track_participant tp ON tp.artist_id=a.id AND "
    "tp.role='artist' CROSS JOIN track t ON t.id=tp.track_id AND t.library_id=m.library_id WHERE "
    "l.derivations_owed<>0 AND ",
    catalog::kVisibleToFirstSteered, " AND t.year IS NOT NULL) GROUP BY name) GROUP BY name">;

constexpr std::string_view kAlbumSeedSql =
    util::sql<"SELECT al.album_artist_id AS artist_id FROM album al ", catalog::kAlbumMemberJoin,
              " WHERE m.user_id=? AND al.id=?">;

constexpr std::string_view kTrackSeedSql =
    util::sql<"SELECT (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id=t.id AND "
              "tp.role='artist' ORDER BY tp.position LIMIT 1) AS artist_id FROM track t ",
              catalog::kMemberJoin, " WHERE m.user_id=? AND t.id=?">;

// The account's available tracks that credit one of the names ?2 (a JSON array) as track
// artist, or whose album credits one as album artist, each with the name, the credit's position
// and whether it is the album's (by_album): what the draw groups the tracks by. A credit, its
// artist and its track lie in one library, and a track in its album's, so the names' artist rows
// are looked up in the account's libraries only. The tracks credited as track artist are checked
// on the narrow (library, id, album, availability) index rather than on their wide rows; the
// album's are read from the album's available tracks.
constexpr std::string_view kDrawCandidatesSql = util::sql<
    "SELECT t.id AS id, a.canonical_name AS name, tp.position AS position, 0 AS by_album FROM "
    "artist a CROSS JOIN track_participant tp ON tp.artist_id=a.id AND tp.role='artist' CROSS "
    "JOIN track t INDEXED BY track_genre_list_idx ON t.library_id=tp.library_id AND "
    "t.id=tp.track_id ",
    catalog::kMemberCrossJoin, " WHERE ", catalog::kVisibleToFirst, " AND a.library_id IN ",
    catalog::kLibrariesOfFirst,
    " AND "
    "a.canonical_name IN (SELECT value FROM json_each(?2)) UNION ALL SELECT t.id, "
    "a.canonical_name, ap.position, 1 FROM artist a CROSS JOIN album_participant ap ON "
    "ap.artist_id=a.id AND ap.role='albumartist' CROSS JOIN track t ON t.album_id=ap.album_id ",
    catalog::kMemberJoinByAlbumCredit, " WHERE ", catalog::kVisibleToFirst, " AND a.library_id IN ",
    catalog::kLibrariesOfFirst,
    " AND "
    "a.canonical_name IN (SELECT value FROM json_each(?2))">;

// The draw's ids: each candidate track in the group of its first track artist (by position)
// among the names, else of its album's first album artist among them; the groups take turns,
// every group's tracks in a random order and each round's groups in a random order, until
// `count` are drawn or every track is.
std::vector<util::Uuid> draw_ids(storage::Connection& conn, const util::Uuid& account,
                                 const std::string& names, std::uint64_t count) {
    struct Choice {
        std::string group;
        std::int64_t by_album = 0;
        std::int64_t position = 0;
    };
    std::unordered_map<std::string, Choice> tracks;
    {
        auto stmt = conn.cached(storage::without_deferred_indexes(conn, kDrawCandidatesSql));
        stmt.bind(1, account.to_string()).bind(2, names);
        while (stmt.step()) {
            const auto row = stmt.row();
            const std::int64_t by_album = row.integer(3);
            const std::int64_t position = row.integer(2);
            const auto [at, added] = tracks.try_emplace(std::string(row.text(0)));
            Choice& choice = at->second;
            if (added ||
                std::pair(by_album, position) < std::pair(choice.by_album, choice.position)) {
                choice = Choice{std::string(row.text(1)), by_album, position};
            }
        }
    }
    std::unordered_map<std::string, std::vector<const std::string*>> by_group;
    for (const auto& [id, choice] : tracks) {
        by_group[choice.group].push_back(&id);
    }
    std::mt19937_64 random(std::random_device{}());
    std::vector<std::vector<const std::string*>*> groups;
    groups.reserve(by_group.size());
    for (auto& [group, members] : by_group) {
        std::shuffle(members.begin(), members.end(), random);
        groups.push_back(&members);
    }
    std::vector<util::Uuid> drawn;
    const std::size_t wanted = std::min<std::size_t>(count, tracks.size());
    drawn.reserve(wanted);
    for (std::size_t round = 0; drawn.size() < wanted; ++round) {
        std::erase_if(groups, [&](const auto* members) { return members->size() <= round; });
        std::shuffle(groups.begin(), groups.end(), random);
        for (const auto* members : groups) {
            if (drawn.size() == wanted) {
                break;
            }
            drawn.push_back(storage::decode_uuid(*(*members)[round]));
        }
    }
    return drawn;
}

struct Counters {
    std::int64_t co_credits = 0;
    std::int64_t shared_genres = 0;
    std::int64_t together = 0;
    std::int64_t year_points = 0;

    std::int64_t score() const {
        return std::min<std::int64_t>(3 * co_credits, 9) +
               std::min<std::int64_t>(2 * shared_genres, 6) + std::min<std::int64_t>(together, 5) +
               year_points;
    }
};

std::string text_array(const std::vector<std::string>& texts) {
    std::string out;
    auto array = json::begin_array(out, texts.size());
    for (const auto& text : texts) {
        array.next();
        json::write_string(out, text);
    }
    json::end_array(array);
    return out;
}

// Runs a (name, n) statement and stores n in the counter of each name, creating candidates.
void fill(storage::Statement& stmt, std::unordered_map<std::string, Counters>& candidates,
          std::int64_t Counters::*counter) {
    for (storage::Row row : stmt.rows()) {
        candidates[storage::col_text(row, "name")].*counter = storage::col_int(row, "n");
    }
}

// The seed artist's id: the artist itself, an album's album artist or a track's first artist
// credit. Nothing when the album or track names no artist; NotFound when the id is none of
// the three.
std::optional<util::Uuid> seed_artist(const services::ServiceState& state,
                                      const util::Uuid& account, const util::Uuid& seed) {
    try {
        catalog::artist_by_id(*state.db, account, seed);
        return seed;
    } catch (const util::ServiceError& e) {
        if (e.kind() != util::ServiceError::Kind::NotFound) {
            throw;
        }
    }
    return catalog::guarded([&]() -> std::optional<util::Uuid> {
        auto conn = state.db->acquire();
        for (const auto sql : {kAlbumSeedSql, kTrackSeedSql}) {
            auto stmt = conn->cached(sql);
            stmt.bind(1, account.to_string()).bind(2, seed.to_string());
            if (stmt.step()) {
                const auto id = storage::col_opt_text(stmt.row(), "artist_id");
                if (!id) {
                    return std::nullopt;
                }
                return storage::decode_uuid(*id);
            }
        }
        throw util::ServiceError::not_found();
    });
}

} // namespace

std::vector<std::pair<std::string, std::int64_t>> local_neighbours(storage::Connection& conn,
                                                                   const util::Uuid& account,
                                                                   const std::string& seed_name) {
    const std::string user = account.to_string();
    std::unordered_map<std::string, Counters> candidates;
    {
        auto stmt = conn.cached(co_credits_sql());
        stmt.bind(1, user).bind(2, seed_name);
        fill(stmt, candidates, &Counters::co_credits);
    }
    std::string genres;
    {
        auto stmt = conn.cached(seed_genres_sql());
        stmt.bind(1, user).bind(2, seed_name);
        genres = stmt.scalar_text().value_or("[]");
    }
    if (genres != "[]") {
        auto stmt = conn.cached(kSharedGenresSql);
        stmt.bind(1, user).bind(2, seed_name).bind(3, genres);
        fill(stmt, candidates, &Counters::shared_genres);
    }
    {
        auto stmt = conn.cached(together_sql());
        stmt.bind(1, user).bind(2, seed_name).bind(3, kSeedPlays).bind(4, kTogetherWindowMs);
        fill(stmt, candidates, &Counters::together);
    }
    std::optional<double> seed_year;
    {
        auto stmt = conn.cached(seed_year_sql());
        stmt.bind(1, user).bind(2, seed_name);
        if (stmt.step()) {
            const auto row = stmt.row();
            if (storage::col_int(row, "n") > 0) {
                seed_year = storage::col_real(row, "y");
            }
        }
    }
    if (seed_year && !candidates.empty()) {
        // Year points add at most 2: a candidate whose score without them is more than 2 below
        // the 20th best such score ends below at least 20 others whatever its year, so only the
        // other candidates' years are read.
        std::int64_t least = std::numeric_limits<std::int64_t>::min();
        if (candidates.size() > kLocalNeighbours) {
            std::vector<std::int64_t> scores;
            scores.reserve(candidates.size());
            for (const auto& [name, counters] : candidates) {
                scores.push_back(counters.score());
            }
            const auto twentieth = scores.begin() + (kLocalNeighbours - 1);
            std::nth_element(scores.begin(), twentieth, scores.end(), std::greater<>());
            least = *twentieth - 2;
        }
        std::vector<std::string> names;
        names.reserve(candidates.size());
        for (const auto& [name, counters] : candidates) {
            if (counters.score() >= least) {
                names.push_back(name);
            }
        }
        auto stmt = conn.cached(kCandidateYearsSql);
        stmt.bind(1, user).bind(2, text_array(names));
        for (storage::Row row : stmt.rows()) {
            const double d = std::fabs(storage::col_real(row, "y") - *seed_year);
            candidates[storage::col_text(row, "name")].year_points = d <= 5.0    ? 2
                                                                     : d <= 10.0 ? 1
                                                                                 : 0;
        }
    }
    std::vector<std::pair<std::string, std::int64_t>> ranked;
    ranked.reserve(candidates.size());
    for (const auto& [name, counters] : candidates) {
        ranked.emplace_back(name, counters.score());
    }
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (ranked.size() > kLocalNeighbours) {
        ranked.resize(kLocalNeighbours);
    }
    return ranked;
}

std::shared_ptr<const std::vector<std::pair<std::string, std::int64_t>>>
remembered_neighbours(const storage::Database& db, const util::Uuid& account,
                      const std::string& seed_name) {
    return catalog::remembered<std::vector<std::pair<std::string, std::int64_t>>>(
        db, storage::VerifiedKind::SimilarNeighbours, account, seed_name, [&] {
            return catalog::guarded([&] {
                auto conn = db.acquire();
                return local_neighbours(*conn, account, seed_name);
            });
        });
}

std::vector<storage::rows::SongItem>
similar_songs(const remote::RemoteState& state, const util::Uuid& account, const util::Uuid& seed,
              std::uint64_t count, std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (count > kMaxSimilarSongs) {
        throw util::ServiceError::invalid();
    }
    const auto artist_id = seed_artist(state, account, seed);
    if (!artist_id) {
        return {};
    }
    const storage::rows::ArtistSummary artist =
        catalog::artist_by_id(*state.db, account, *artist_id);
    const auto providers = state.remote && state.remote->metadata_providers
                               ? state.remote->metadata_providers->get()
                               : nullptr;
    if (count == 0) {
        return {};
    }
    const std::string seed_name = core::scanner::canonical_name(artist.artist.name);
    std::vector<std::string> names{seed_name};
    if (providers) {
        const auto rows = catalog::guarded(
            [&] { return enrichment::cached_artist(providers, artist.artist.name, deadline); });
        if (const auto similar = similar_artists(state, rows, seed_name, account, kNoCap)) {
            for (const auto& neighbour : similar->artists) {
                names.push_back(core::scanner::canonical_name(neighbour.artist.name));
            }
        }
    }
    if (names.size() == 1) {
        // Scored over the account's whole library, so kept between requests (a radio asks again
        // and again for the same artist); the draw among them is fresh every time. Held here: an
        // answer not kept (a commit during its read, a database whose commits are not watched)
        // has no other owner.
        const auto neighbours = remembered_neighbours(*state.db, account, seed_name);
        for (const auto& [name, score] : *neighbours) {
            names.push_back(name);
        }
    }
    return catalog::guarded([&] {
        auto conn = state.db->acquire();
        // The candidates and their rows are read in one state of the catalogue.
        const storage::ReadTransaction read(*conn);
        const auto ids = draw_ids(*conn, account, text_array(names), count);
        auto songs = catalog::load_distinct_songs(*conn, ids, account);
        std::shuffle(songs.begin(), songs.end(), std::mt19937_64(std::random_device{}()));
        return songs;
    });
}

} // namespace tarnwick::remote::enrichment
