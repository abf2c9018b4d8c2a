// The songs' texts kept apart from the reader's marks: each song's catalogue part kept per
// account and form while the tables it was read from stand, and each mark table's values kept
// while that table's change counter stands, so that a star or a play reads only the marks again.

#include "catalog/songs.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/read_support.hpp"
#include "catalog/relations.hpp"
#include "catalog/remembered.hpp"
#include "catalog/song_parts.hpp"
#include "storage/decode.hpp"
#include "storage/sqlite.hpp"
#include "storage/verified_cache.hpp"

namespace tarnwick::catalog {

namespace {

// The reading account's own marks on each listed track, one table at a time: its star, its
// rating and its plays. Each table is read by the listed ids, or (the star and rating tables,
// when many songs are listed) as every mark the account has there, one range of the table's key.
// The joins are written CROSS so that the ids stay the outer loop.
struct MarkTable {
    std::string_view table;
    std::string_view by_id_sql; // ?1 the account, ?2 the ids as a JSON array
    std::string_view whole_sql; // ?1 the account; empty when the account's rows may be many
};

constexpr std::array<MarkTable, 3> kMarkReads = {{
    {"user_star",
     "SELECT j.value AS id, us.starred_at AS a, NULL AS b FROM json_each(?2) j CROSS JOIN "
     "user_star us ON us.user_id=?1 AND us.entity_type='track' AND us.entity_id=j.value",
     "SELECT entity_id AS id, starred_at AS a, NULL AS b FROM user_star WHERE user_id=?1 AND "
     "entity_type='track'"},
    {"user_rating",
     "SELECT j.value AS id, ur.rating AS a, NULL AS b FROM json_each(?2) j CROSS JOIN user_rating "
     "ur ON ur.user_id=?1 AND ur.entity_type='track' AND ur.entity_id=j.value",
     "SELECT entity_id AS id, rating AS a, NULL AS b FROM user_rating WHERE user_id=?1 AND "
     "entity_type='track'"},
    // An account may have played most of a large catalogue: always by id.
    {"play_summary",
     "SELECT j.value AS id, ps.play_count AS a, ps.last_played_at AS b FROM json_each(?2) j CROSS "
     "JOIN play_summary ps ON ps.user_id=?1 AND ps.track_id=j.value",
     ""},
}};

// The tables the marks come from.
constexpr std::array<std::string_view, 3> kMarkTables = {"play_summary", "user_rating",
                                                         "user_star"};

// From this many songs on, a table with a whole-account read is read that way, unless the
// account's rows there were last found to be far more than the songs.
constexpr std::size_t kWholeMarksFrom = 256;

// One table's marks of an account: the star time, the rating, or the play count and latest play.
struct MarkValue {
    std::optional<std::int64_t> a;
    std::optional<std::int64_t> b;
};

// One mark table's values for an account, kept while that table's change counter stands: after
// a star only the stars are read again. `whole`: every row the account has there (an id not
// found has no mark); else the ids looked up, those without a mark held as empty values.
struct KeptMark {
    std::int64_t serial = 0;
    bool whole = false;
    std::optional<std::size_t> account_rows; // as last counted by a whole read
    std::unordered_map<util::Uuid, MarkValue, util::UuidHash> values;
};
using KeptMarks = std::array<std::shared_ptr<const KeptMark>, 3>;

// Past this many values of one account's tables together, its kept marks start over.
constexpr std::size_t kKeptMarkValues = std::size_t{1} << 18;

// A song's text in one form without the account's marks, with where the form's cuts go (in the
// cut text) and the song's length.
struct BareSong {
    std::string text;
    SongForm::Cuts cuts{};
    std::int64_t duration_ms = 0;
};

// The bare songs of an account in one form kept while the change counters of the tables they were
// read from stand; a track the account cannot see is kept as null.
struct KeptSongs {
    std::vector<std::string> tables;
    std::vector<std::int64_t> serials;
    std::unordered_map<util::Uuid, std::shared_ptr<const BareSong>, util::UuidHash> songs;
    std::size_t bytes = 0;
};

// Past this many bytes one account's kept songs in one form take no more: a few whole answers'
// songs at the size of a large catalogue fit well within them. (Every kept answer together is
// held to the store's budget.)
constexpr std::size_t kKeptSongBytes = std::size_t{64} << 20;

// What one kept mark value costs, by estimate: the map's node, the id and both values.
constexpr std::size_t kMarkValueBytes = 64;

std::size_t marks_bytes(const KeptMarks& marks) {
    std::size_t bytes = 0;
    for (const auto& table : marks) {
        bytes += table ? table->values.size() * kMarkValueBytes : 0;
    }
    return bytes;
}

// The marks of `ids` (distinct) in one table, into `values` at each id's index: what a kept
// table under the same counter holds is taken as it is, and only the ids it lacks are read.
// Gives the table's values as they now stand when any were read (to be kept), else null.
std::shared_ptr<const KeptMark> table_marks(storage::Connection& conn, const util::Uuid& account,
                                            const MarkTable& table, std::span<const util::Uuid> ids,
                                            const std::shared_ptr<const KeptMark>& kept,
                                            std::optional<std::int64_t> serial,
                                            std::vector<MarkValue>& values) {
    const bool standing = kept && serial && kept->serial == *serial;
    std::vector<util::Uuid> missing;
    if (standing) {
        // The answer these marks go into depends on the table they were read from.
        if (auto* outer = storage::TablesRead::current()) {
            outer->add(std::string(table.table));
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto at = kept->values.find(ids[i]);
            if (at != kept->values.end()) {
                values[i] = at->second;
            } else if (kept->whole) {
                values[i] = MarkValue{};
            } else {
                missing.push_back(ids[i]);
            }
        }
        if (missing.empty()) {
            return nullptr;
        }
    }
    const std::span<const util::Uuid> asked = standing ? std::span<const util::Uuid>(missing) : ids;
    auto next = std::make_shared<KeptMark>();
    next->serial = serial.value_or(0);
    if (kept) {
        next->account_rows = kept->account_rows;
    }
    next->whole = !table.whole_sql.empty() && asked.size() >= kWholeMarksFrom &&
                  (!next->account_rows || *next->account_rows <= 4 * asked.size());
    if (standing && !next->whole) {
        next->values = kept->values;
    }
    catalog::guarded([&] {
        auto stmt = conn.cached(next->whole ? table.whole_sql : table.by_id_sql);
        stmt.bind(1, account.to_string());
        if (!next->whole) {
            stmt.bind(2, catalog::id_array(asked));
        }
        std::optional<storage::ColumnAt> id_at, a_at, b_at;
        std::size_t rows = 0;
        for (storage::Row row : stmt.rows()) {
            if (!id_at) {
                id_at = storage::ColumnAt::of(row, "id");
                a_at = storage::ColumnAt::of(row, "a");
                b_at = storage::ColumnAt::of(row, "b");
            }
            ++rows;
            next->values.insert_or_assign(
                storage::decode_uuid(
                    storage::col_opt_text_view(row, *id_at).value_or(std::string_view())),
                MarkValue{storage::col_opt_int(row, *a_at), storage::col_opt_int(row, *b_at)});
        }
        if (next->whole) {
            next->account_rows = rows;
        }
    });
    if (!next->whole) {
        for (const util::Uuid& id : asked) {
            next->values.try_emplace(id);
        }
    }
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto at = next->values.find(ids[i]);
        if (at != next->values.end()) {
            values[i] = at->second;
        } else if (next->whole) {
            values[i] = MarkValue{};
        }
    }
    return next;
}

// The bare songs of the ids (distinct) in the form, read from the rows: null for a track the
// account cannot see.
std::vector<std::pair<util::Uuid, std::shared_ptr<const BareSong>>>
read_bare_songs(storage::Connection& conn, std::span<const util::Uuid> ids,
                const util::Uuid& account, const SongForm& form) {
    std::vector<std::pair<util::Uuid, std::shared_ptr<const BareSong>>> out;
    const SongRelations lists = song_relations(conn, ids, account);
    std::unordered_map<util::Uuid, std::shared_ptr<const BareSong>, util::UuidHash> found;
    found.reserve(ids.size());
    catalog::guarded([&] {
        auto stmt = conn.cached(load_sql());
        stmt.bind(1, account.to_string()).bind(2, catalog::id_array(ids));
        std::optional<storage::rows::SongColumns> columns;
        storage::rows::SongScratch scratch;
        for (storage::Row row : stmt.rows()) {
            if (!columns) {
                columns = storage::rows::SongColumns::of(row);
            }
            storage::rows::SongView song = storage::rows::song_view(row, *columns, scratch);
            lists.point(song);
            auto bare = std::make_shared<BareSong>();
            form.write_bare(song, bare->text, bare->cuts);
            bare->duration_ms = song.duration_ms;
            found.emplace(song.id, std::move(bare));
        }
    });
    out.reserve(ids.size());
    for (const util::Uuid& id : ids) {
        const auto at = found.find(id);
        out.emplace_back(id, at == found.end() ? nullptr : at->second);
    }
    return out;
}

} // namespace

SongTexts load_song_texts(const storage::Database& db, storage::Connection& conn,
                          std::span<const util::Uuid> track_ids, const util::Uuid& account,
                          std::shared_ptr<const storage::VerifiedCache::Counters> counters_before,
                          const SongForm& form, bool keep_fresh) {
    const storage::VerifiedCache* cache = storage::verified_cache(db);
    if (track_ids.empty() || (cache == nullptr && &form == &json_song_form())) {
        return load_song_texts(conn, track_ids, account);
    }
    std::vector<util::Uuid> ids(track_ids.begin(), track_ids.end());
    const auto by_bytes = [](const util::Uuid& a, const util::Uuid& b) {
        return a.bytes < b.bytes;
    };
    std::sort(ids.begin(), ids.end(), by_bytes);
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    // The counters before any read: what is read below is kept only when the counters of its
    // tables still stand after it, so no commit landed in between. Inside a transaction the
    // connection may read an older state than the counters now say, so what is read there is
    // kept only under the counters taken before it began; and what is kept is taken only under
    // those of them that still stand in its view, since a commit may have landed between them
    // and the transaction's first read.
    const bool in_transaction = conn.in_transaction();
    const auto before = cache == nullptr ? nullptr
                        : in_transaction && counters_before
                            ? cache->standing_in_view(conn, counters_before)
                            : cache->counters(true);
    const bool may_keep = before && (!in_transaction || counters_before);
    std::optional<storage::ReadTransaction> read;
    if (!in_transaction) {
        read.emplace(conn);
    }
    // The marks are the same in every form; each form keeps its own texts.
    const std::string text_scope = "texts " + std::string(form.key());
    std::shared_ptr<const KeptSongs> kept =
        before
            ? kept_state<KeptSongs>(cache, storage::VerifiedKind::SongValues, account, text_scope)
            : nullptr;
    if (kept) {
        const auto serials = storage::VerifiedCache::serials_in(*before, kept->tables);
        if (!serials || *serials != kept->serials) {
            kept = nullptr;
        }
    }

    std::vector<std::shared_ptr<const BareSong>> songs(ids.size());
    std::vector<bool> known(ids.size(), false);
    std::vector<util::Uuid> missing;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (kept) {
            if (const auto at = kept->songs.find(ids[i]); at != kept->songs.end()) {
                songs[i] = at->second;
                known[i] = true;
                continue;
            }
        }
        missing.push_back(ids[i]);
    }
    if (kept) {
        // The answer these songs go into depends on the tables they were read from.
        if (auto* outer = storage::TablesRead::current()) {
            for (const auto& table : kept->tables) {
                outer->add(table);
            }
        }
    }
    std::vector<std::pair<util::Uuid, std::shared_ptr<const BareSong>>> fresh;
    std::vector<std::string> tables;
    if (!missing.empty()) {
        storage::TablesRead seen;
        fresh = read_bare_songs(conn, missing, account, form);
        // The marks' tables are joined by the rows too, but the kept texts leave the marks out
        // (they are read afresh below), so a star or a play leaves them standing.
        for (const auto& table : seen.names()) {
            if (std::find(kMarkTables.begin(), kMarkTables.end(), table) == kMarkTables.end()) {
                tables.push_back(table);
            }
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < ids.size() && next < fresh.size(); ++i) {
            if (!known[i] && ids[i] == fresh[next].first) {
                songs[i] = fresh[next++].second;
            }
        }
    }

    // The marks of the songs the account sees: each table's kept values while its counter
    // stands, the rest read now.
    std::vector<util::Uuid> seen_ids;
    seen_ids.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (songs[i]) {
            seen_ids.push_back(ids[i]);
        }
    }
    KeptMarks kept_marks;
    if (before) {
        if (const auto at =
                kept_state<KeptMarks>(cache, storage::VerifiedKind::SongMarks, account, "marks")) {
            kept_marks = *at;
        }
    }
    KeptMarks read_marks;
    std::array<std::vector<MarkValue>, 3> marks;
    SongTexts out;
    out.places.reserve(seen_ids.size());
    if (!seen_ids.empty()) {
        for (std::size_t t = 0; t < kMarkReads.size(); ++t) {
            std::optional<std::int64_t> serial;
            if (before) {
                if (const auto at = before->find(std::string(kMarkReads[t].table));
                    at != before->end()) {
                    serial = at->second;
                }
            }
            marks[t].resize(seen_ids.size());
            read_marks[t] = table_marks(conn, account, kMarkReads[t], seen_ids, kept_marks[t],
                                        serial, marks[t]);
        }
        out.held.reserve(seen_ids.size());
        out.text.reserve(seen_ids.size() * 96);
        std::size_t k = 0;
        for (const auto& song : songs) {
            if (!song) {
                continue;
            }
            const std::size_t at = out.text.size();
            SongTexts::Place place;
            form.write_marks(
                out.text,
                SongMarks{marks[0][k].a, marks[1][k].a, marks[2][k].a.value_or(0), marks[2][k].b},
                place.ends);
            place.id = seen_ids[k];
            place.at = at;
            place.length = out.text.size() - at;
            place.bare = song->text;
            place.cuts = song->cuts;
            place.cut_count = static_cast<std::uint8_t>(form.cut_count());
            place.duration_ms = song->duration_ms;
            out.places.push_back(place);
            out.held.push_back(song);
            ++k;
        }
    }
    read.reset();

    if (!may_keep || !keep_fresh) {
        return out;
    }
    if (std::any_of(read_marks.begin(), read_marks.end(),
                    [](const auto& m) { return m != nullptr; })) {
        std::vector<std::string> mark_tables;
        for (const MarkTable& table : kMarkReads) {
            mark_tables.emplace_back(table.table);
        }
        const auto then = storage::VerifiedCache::serials_in(*before, mark_tables);
        const auto now = cache->serials(mark_tables, true);
        // The marks kept now (another read may have kept some since), each table's replaced by
        // the one just read when its counter stood through the read.
        KeptMarks next = kept_marks;
        if (const auto at =
                kept_state<KeptMarks>(cache, storage::VerifiedKind::SongMarks, account, "marks")) {
            next = *at;
        }
        for (std::size_t t = 0; t < read_marks.size(); ++t) {
            if (read_marks[t] && then && now && (*then)[t] == (*now)[t]) {
                next[t] = read_marks[t];
            }
        }
        std::size_t total = 0;
        for (const auto& table : next) {
            total += table ? table->values.size() : 0;
        }
        if (total <= kKeptMarkValues) {
            // Kept under no table: each table's values hold their own counter.
            keep_state_of(cache, storage::VerifiedKind::SongMarks, account, "marks",
                          std::make_shared<const KeptMarks>(next), {}, {}, marks_bytes(next));
        }
    }
    if (fresh.empty()) {
        return out;
    }
    const auto then = storage::VerifiedCache::serials_in(*before, tables);
    const auto now = cache->serials(tables, true);
    if (!then || !now || *then != *now) {
        return out;
    }
    auto next = std::make_shared<KeptSongs>();
    if (kept && kept->tables == tables) {
        *next = *kept;
    } else {
        next->tables = tables;
        next->serials = *then;
    }
    for (auto& [id, song] : fresh) {
        const std::size_t size = song ? song->text.size() : 0;
        if (next->bytes + size > kKeptSongBytes) {
            break;
        }
        next->bytes += size;
        next->songs.insert_or_assign(id, std::move(song));
    }
    // Each song's map node and shared handle beside its text.
    const std::size_t bytes = next->bytes + next->songs.size() * 96;
    auto kept_tables = next->tables;
    auto kept_serials = next->serials;
    keep_state_of(cache, storage::VerifiedKind::SongValues, account, text_scope, std::move(next),
                  std::move(kept_tables), std::move(kept_serials), bytes);
    return out;
}

} // namespace tarnwick::catalog
