#include "catalog/apply.hpp"

#include "catalog/credit_tags.hpp"
#include "catalog/read_support.hpp"
#include "catalog/track_rows.hpp"
#include "core/names.hpp"
#include "storage/catalog/library_events.hpp"
#include "storage/catalog/search_text.hpp"
#include "storage/catalog/tags_split.hpp"
#include "storage/decode.hpp"
#include "storage/plays/play_rollups.hpp"
#include "util/assert.hpp"
#include "util/text.hpp"
#include "json/writer.hpp"

#include <algorithm>
#include <limits>

namespace tarnwick::catalog {

std::string stored_canonical(std::string_view name) {
    std::string canonical = core::scanner::canonical_name(name);
    if (canonical.empty()) {
        canonical = core::unicode::lower_each_code_point(util::trim(name));
    }
    return canonical;
}

util::Uuid upsert_artist(storage::Connection& connection, const util::Uuid& library_id,
                         std::string_view name, std::int64_t now, const PidRules& rules,
                         WrittenRows* written) {
    const std::string_view trimmed = util::trim(name);
    const util::Uuid id = artist_pid(rules, library_id, trimmed);
    std::string key;
    if (written != nullptr) {
        written->stamp(now);
        key = id.to_string();
        const auto last = written->artists.find(key);
        if (last != written->artists.end() && last->second == trimmed) {
            return id;
        }
    }
    connection
        .cached("INSERT INTO artist (id, library_id, name, canonical_name, created_at, "
                "updated_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
                "name=excluded.name, canonical_name=excluded.canonical_name, "
                "updated_at=excluded.updated_at")
        .bind(1, id.to_string())
        .bind(2, library_id.to_string())
        .bind(3, trimmed)
        .bind(4, stored_canonical(trimmed))
        .bind(5, now)
        .bind(6, now)
        .run();
    if (written != nullptr) {
        written->artists.insert_or_assign(std::move(key), std::string(trimmed));
    }
    return id;
}

util::Uuid upsert_genre(storage::Connection& connection, const util::Uuid& library_id,
                        std::string_view name, std::int64_t now, WrittenRows* written) {
    const std::string_view trimmed = util::trim(name);
    std::string canonical = stored_canonical(name);
    std::string key;
    if (written != nullptr) {
        written->stamp(now);
        key = library_id.to_string();
        key += '\n';
        key += canonical;
        const auto last = written->genres.find(key);
        if (last != written->genres.end() && last->second.first == trimmed) {
            return last->second.second;
        }
    }
    auto stmt = connection.cached(
        "INSERT INTO genre (id, library_id, name, canonical_name, created_at) VALUES (?, ?, ?, "
        "?, ?) ON CONFLICT (library_id, canonical_name) DO UPDATE SET name=excluded.name "
        "RETURNING id");
    stmt.bind(1, util::new_uuid_v4())
        .bind(2, library_id.to_string())
        .bind(3, trimmed)
        .bind(4, canonical)
        .bind(5, now);
    if (!stmt.step()) {
        throw storage::Error("query returned no rows");
    }
    const util::Uuid id = storage::col_uuid(stmt.row(), "id");
    stmt.reset();
    if (written != nullptr) {
        written->genres.insert_or_assign(std::move(key), std::pair{std::string(trimmed), id});
    }
    return id;
}

namespace {

constexpr std::string_view album_upsert =
    "INSERT INTO album (id, library_id, title, canonical_title, album_artist_id, "
    "album_artist_name, is_compilation, year, artwork_hash, original_release_date, "
    "release_date, release_types, record_labels, created_at, updated_at) VALUES (?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET title=excluded.title, "
    "canonical_title=excluded.canonical_title, album_artist_id=excluded.album_artist_id, "
    "album_artist_name=excluded.album_artist_name, is_compilation=excluded.is_compilation, "
    "year=COALESCE(excluded.year, album.year), "
    "artwork_hash=COALESCE(excluded.artwork_hash, album.artwork_hash), "
    "original_release_date=COALESCE(excluded.original_release_date, "
    "album.original_release_date), "
    "release_date=COALESCE(excluded.release_date, album.release_date), "
    "release_types=COALESCE(excluded.release_types, album.release_types), "
    "record_labels=COALESCE(excluded.record_labels, album.record_labels), "
    "updated_at=excluded.updated_at "
    "WHERE album.title IS NOT excluded.title "
    "OR album.canonical_title IS NOT excluded.canonical_title "
    "OR album.album_artist_id IS NOT excluded.album_artist_id "
    "OR album.album_artist_name IS NOT excluded.album_artist_name "
    "OR album.is_compilation IS NOT excluded.is_compilation "
    "OR album.year IS NOT COALESCE(excluded.year, album.year) "
    "OR album.artwork_hash IS NOT COALESCE(excluded.artwork_hash, album.artwork_hash) "
    "OR album.original_release_date IS NOT COALESCE(excluded.original_release_date, "
    "album.original_release_date) "
    "OR album.release_date IS NOT COALESCE(excluded.release_date, album.release_date) "
    "OR album.release_types IS NOT COALESCE(excluded.release_types, album.release_types) "
    "OR album.record_labels IS NOT COALESCE(excluded.record_labels, album.record_labels) "
    "RETURNING id";

// is_available is bound as 1, so that a held new row takes the same values in the same order.
constexpr std::string_view track_upsert = util::sql<
    "INSERT INTO track (", track_columns,
    ") VALUES "
    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET "
    "album_id=excluded.album_id, artwork_hash=excluded.artwork_hash, "
    "relative_path=excluded.relative_path, file_size=excluded.file_size, "
    "file_modified_at=excluded.file_modified_at, quick_hash=excluded.quick_hash, "
    "full_hash=excluded.full_hash, title=excluded.title, "
    "album_title=excluded.album_title, artist_display=excluded.artist_display, "
    "genre_display=excluded.genre_display, year=excluded.year, "
    "track_number=excluded.track_number, disc_number=excluded.disc_number, "
    "duration_ms=excluded.duration_ms, bitrate=excluded.bitrate, "
    "sample_rate=excluded.sample_rate, channels=excluded.channels, "
    "bit_depth=excluded.bit_depth, codec=excluded.codec, "
    "musical_key=excluded.musical_key, tag_rating=excluded.tag_rating, "
    "musicbrainz_recording_id=excluded.musicbrainz_recording_id, "
    "musicbrainz_release_id=excluded.musicbrainz_release_id, "
    "musicbrainz_artist_id=excluded.musicbrainz_artist_id, "
    "replay_gain_track_gain=excluded.replay_gain_track_gain, "
    "replay_gain_track_peak=excluded.replay_gain_track_peak, "
    "replay_gain_album_gain=excluded.replay_gain_album_gain, "
    "replay_gain_album_peak=excluded.replay_gain_album_peak, bpm=excluded.bpm, "
    "sort_title=excluded.sort_title, sort_album=excluded.sort_album, "
    "comment=excluded.comment, isrc=excluded.isrc, moods=excluded.moods, "
    "explicit_status=excluded.explicit_status, lyrics_hash=excluded.lyrics_hash, "
    "disc_subtitle=excluded.disc_subtitle, pid=excluded.pid, is_available=1, "
    "unavailable_since=NULL, purged_at=NULL, "
    "last_seen_scan_id=excluded.last_seen_scan_id, updated_at=excluded.updated_at, "
    "sidecar_signature=COALESCE(excluded.sidecar_signature, track.sidecar_signature)">;

std::optional<std::string> uuid_text(const std::optional<util::Uuid>& id) {
    return id ? std::optional<std::string>(id->to_string()) : std::nullopt;
}

// Upserts the artists of one role in position order; their ids by position.
std::vector<util::Uuid> upsert_role(storage::Connection& tx, const util::Uuid& library_id,
                                    const std::vector<Participant>& participants,
                                    storage::catalog::CreditRole role, std::int64_t now,
                                    const PidRules& rules, WrittenRows* written) {
    std::vector<storage::catalog::TrackCredit> credits;
    for (const auto& participant : participants) {
        if (participant.credit.role == role) {
            credits.push_back(participant.credit);
        }
    }
    std::vector<util::Uuid> ids;
    for (const auto& name : storage::catalog::credit_names(credits, role)) {
        ids.push_back(upsert_artist(tx, library_id, name, now, rules, written));
    }
    return ids;
}

struct AlbumValues {
    const util::Uuid& id;
    const util::Uuid& library_id;
    std::string_view title;
    const std::optional<util::Uuid>& album_artist_id;
    const std::optional<std::string>& album_artist_name;
    const std::optional<std::string>& artwork_hash;
};

void add_key_part(std::string& key, std::string_view text) {
    key += 't';
    key += std::to_string(text.size());
    key += ':';
    key += text;
}

void add_key_part(std::string& key, const std::optional<std::string>& text) {
    if (text) {
        add_key_part(key, std::string_view(*text));
    } else {
        key += 'n';
    }
}

void add_key_part(std::string& key, const std::optional<std::int64_t>& number) {
    if (number) {
        key += 'i';
        key += std::to_string(*number);
        key += ';';
    } else {
        key += 'n';
    }
}

// Every value the album's write binds but the time, each written with its length or kind so
// that no two different sets of values join to the same text.
std::string album_key(const AlbumValues& album, const ExtractedTrack& track) {
    std::string key;
    add_key_part(key, std::string_view(album.library_id.to_string()));
    add_key_part(key, album.title);
    add_key_part(key, album.album_artist_id
                          ? std::optional<std::string>(album.album_artist_id->to_string())
                          : std::nullopt);
    add_key_part(key, album.album_artist_name);
    key += track.is_compilation ? 'y' : 'x';
    add_key_part(key, track.year);
    add_key_part(key, album.artwork_hash);
    add_key_part(key, track.original_release_date);
    add_key_part(key, track.release_date);
    add_key_part(key, track.release_types);
    add_key_part(key, track.record_labels);
    return key;
}

// True when the album row was inserted or changed. With `written`, a write that binds the same
// values as the album's last one in that run is left out: it would find nothing to change.
bool upsert_album(storage::Connection& tx, const AlbumValues& album, const ExtractedTrack& track,
                  std::int64_t now, WrittenRows* written) {
    std::string id_text;
    std::string key;
    if (written != nullptr) {
        written->stamp(now);
        id_text = album.id.to_string();
        key = album_key(album, track);
        const auto last = written->albums.find(id_text);
        if (last != written->albums.end() && last->second == key) {
            return false;
        }
    }
    auto stmt = tx.cached(album_upsert);
    stmt.bind(1, album.id.to_string())
        .bind(2, album.library_id.to_string())
        .bind(3, album.title)
        .bind(4, stored_canonical(album.title))
        .bind(5, uuid_text(album.album_artist_id))
        .bind(6, album.album_artist_name)
        .bind(7, track.is_compilation)
        .bind(8, track.year)
        .bind(9, album.artwork_hash)
        .bind(10, track.original_release_date)
        .bind(11, track.release_date)
        .bind(12, track.release_types)
        .bind(13, track.record_labels)
        .bind(14, now)
        .bind(15, now);
    const bool changed = stmt.step();
    stmt.reset();
    if (written != nullptr) {
        written->albums.insert_or_assign(std::move(id_text), std::move(key));
    }
    if (changed) {
        // The album's title may have taken another written form: its play sums carry it.
        storage::plays::album_retitled(tx, album.id.to_string());
    }
    return changed;
}

struct TrackValues {
    const util::Uuid& id;
    const util::Uuid& library_id;
    const std::optional<util::Uuid>& album_id;
    const std::optional<std::string>& artwork_hash;
    const std::optional<std::string>& artist_display;
    const std::optional<std::string>& genre_display;
    const util::Uuid& pid;
    const std::optional<util::Uuid>& last_seen_scan_id;
    const std::optional<std::string>& sidecar_signature;
    // A track id made for this file: no row has it, and no play names it.
    bool fresh;
};

// Calls `put` with each of the track's values, in the order of `track_columns`.
template <typename Put>
void track_values(const TrackValues& v, const ExtractedTrack& t, std::int64_t now, Put&& put) {
    put(v.id.to_string());
    put(v.library_id.to_string());
    put(uuid_text(v.album_id));
    put(v.artwork_hash);
    put(t.relative_path);
    put(t.file_size);
    put(t.file_modified_at);
    put(t.quick_hash);
    put(t.full_hash);
    put(t.title);
    put(t.album_title);
    put(v.artist_display);
    put(v.genre_display);
    put(t.year);
    put(t.track_number);
    put(t.disc_number);
    put(t.duration_ms);
    put(t.bitrate);
    put(t.sample_rate);
    put(t.channels);
    put(t.bit_depth);
    put(t.codec);
    put(t.musical_key);
    put(t.tag_rating);
    put(t.musicbrainz_recording_id);
    put(t.musicbrainz_release_id);
    put(t.musicbrainz_artist_id);
    put(t.replay_gain_track_gain);
    put(t.replay_gain_track_peak);
    put(t.replay_gain_album_gain);
    put(t.replay_gain_album_peak);
    put(t.bpm);
    put(t.sort_title);
    put(t.sort_album);
    put(t.comment);
    put(t.isrc);
    put(t.moods);
    put(t.explicit_status);
    put(t.lyrics_hash);
    put(t.disc_subtitle);
    put(v.pid.to_string());
    put(std::int64_t{1});
    put(uuid_text(v.last_seen_scan_id));
    put(now);
    put(now);
    put(v.sidecar_signature);
}

// Answers the new row's rowid for a fresh track: its id is new, so the statement inserted (a
// clash on any other key fails it), and the insert's rowid is the row's. With `held`, a fresh
// track's row is held there under the table's next rowid, to be written with the batch's other
// held rows; any other track's write first writes the rows held so far, since it may insert a
// row (a matched track deleted since its match) under a rowid the next held row would take.
std::optional<std::int64_t> upsert_track(storage::Connection& tx, const TrackValues& v,
                                         const ExtractedTrack& t, std::int64_t now,
                                         HeldDetails* held) {
    if (v.fresh && held != nullptr) {
        if (!held->next_track_rowid) {
            held->next_track_rowid =
                tx.cached("SELECT COALESCE(MAX(rowid), 0) FROM track").scalar_int().value_or(0);
        }
        // At the largest rowid SQLite draws one at random: the row is written at once then.
        if (*held->next_track_rowid < std::numeric_limits<std::int64_t>::max()) {
            const std::int64_t rowid = ++*held->next_track_rowid;
            held->tracks.add(rowid);
            track_values(v, t, now, [&](const auto& value) { held->tracks.add(value); });
            return rowid;
        }
    }
    if (held != nullptr) {
        write_held_tracks(tx, *held);
    }
    // A rescan may put a played track on another album: the albums' play sums follow it. A new
    // track has no plays to move.
    const std::string track_id = v.id.to_string();
    std::optional<std::string> old_album;
    if (!v.fresh) {
        old_album = storage::plays::album_of_track(tx, track_id);
    }
    auto stmt = tx.cached(track_upsert);
    int index = 1;
    track_values(v, t, now, [&](const auto& value) { stmt.bind(index++, value); });
    stmt.run();
    if (v.fresh) {
        return tx.last_insert_rowid();
    }
    storage::plays::track_moved(tx, track_id, old_album);
    return std::nullopt;
}

// An "upsert" event of the entity, written now or held.
void record_event(storage::Connection& tx, HeldEvents* held, const util::Uuid& library_id,
                  std::string_view entity_type, const util::Uuid& entity_id,
                  std::string_view payload_json, std::int64_t now,
                  const std::optional<util::Uuid>& origin_device_id) {
    if (held == nullptr) {
        storage::catalog::record_library_event(tx, library_id, entity_type, entity_id, "upsert",
                                               payload_json, now, origin_device_id);
        return;
    }
    const util::Uuid event_id = held->ids != nullptr ? held->ids->next() : util::Uuid::v4();
    held->rows.add(event_id.to_string(), library_id.to_string(), entity_type, entity_id.to_string(),
                   "upsert", payload_json, now,
                   origin_device_id ? std::optional<std::string>(origin_device_id->to_string())
                                    : std::nullopt);
}

// A new track's attention share as its own values give it (`attention_track_flags`, with no
// correction and no quality measure to look at); what depends on its album is counted by album.
void add_share(DeferredAttention::Shares& shares, const util::Uuid& library_id,
               const std::vector<Participant>& participants,
               const std::optional<util::Uuid>& album_id,
               const std::optional<std::string>& artwork_hash, const ExtractedTrack& track) {
    ++shares.tracks;
    if (!shares.library_id) {
        shares.library_id = library_id;
    } else if (*shares.library_id != library_id) {
        shares.mixed = true;
    }
    const bool artist = std::any_of(participants.begin(), participants.end(), [](const auto& p) {
        return p.credit.role == storage::catalog::CreditRole::Artist;
    });
    shares.missing_artist += artist ? 0 : 1;
    shares.missing_album += album_id ? 0 : 1;
    shares.missing_year += track.year.value_or(0) == 0 ? 1 : 0;
    shares.missing_track_number += track.track_number.value_or(0) <= 0 ? 1 : 0;
    const std::int64_t uncovered = artwork_hash ? 0 : 1;
    if (!album_id) {
        shares.missing_cover += uncovered;
        return;
    }
    auto& album = shares.albums[album_id->to_string()];
    album.first += 1;
    album.second += uncovered;
}

} // namespace

void write_held_events(storage::Connection& transaction, HeldEvents& events) {
    TW_ASSERT(transaction.in_transaction(),
              "held library events land in the transaction of the changes they tell");
    events.rows.write(transaction);
}

void defer_attention(storage::Connection& transaction, DeferredAttention& deferred,
                     const std::string& track_id) {
    TW_ASSERT(transaction.in_transaction(),
              "a track's attention share is left out only until its transaction counts it");
    transaction.cached("INSERT INTO attention_batch_track (track_id) VALUES (?)")
        .bind(1, track_id)
        .run();
    ++deferred.named;
    deferred.pending = true;
}

void defer_attention(storage::Connection& transaction, DeferredAttention& deferred,
                     std::span<const util::Uuid> track_ids) {
    TW_ASSERT(transaction.in_transaction(),
              "a track's attention share is left out only until its transaction counts it");
    if (track_ids.empty()) {
        return;
    }
    HeldRows rows("INSERT INTO attention_batch_track (track_id)", 1);
    for (const auto& id : track_ids) {
        rows.add(id.to_string());
    }
    rows.write(transaction);
    deferred.named += track_ids.size();
    deferred.pending = true;
}

namespace {

// The named tracks' shares read from the tracks, their credits, albums, corrections and quality
// measures.
void count_named_tracks(storage::Connection& transaction) {
    transaction
        .cached(
            "UPDATE attention_count SET "
            "missing_artist = attention_count.missing_artist + x.missing_artist, "
            "missing_album = attention_count.missing_album + x.missing_album, "
            "missing_year = attention_count.missing_year + x.missing_year, "
            "missing_track_number = attention_count.missing_track_number + "
            "x.missing_track_number, "
            "missing_cover = attention_count.missing_cover + x.missing_cover, "
            "compilation_no_album_artist = attention_count.compilation_no_album_artist + "
            "x.compilation_no_album_artist, "
            "probable_fake_lossless = attention_count.probable_fake_lossless + "
            "x.probable_fake_lossless "
            "FROM (SELECT f.library_id AS lib, COUNT(*) FILTER (WHERE f.missing_artist) AS "
            "missing_artist, "
            "COUNT(*) FILTER (WHERE f.missing_album) AS missing_album, COUNT(*) FILTER (WHERE "
            "f.missing_year) AS missing_year, "
            "COUNT(*) FILTER (WHERE f.missing_track_number) AS missing_track_number, "
            "COUNT(*) FILTER (WHERE f.missing_cover) AS missing_cover, "
            "COUNT(*) FILTER (WHERE f.compilation_no_album_artist) AS compilation_no_album_artist, "
            "COUNT(*) FILTER (WHERE f.probable_fake_lossless) AS probable_fake_lossless "
            "FROM attention_batch_track b CROSS JOIN attention_track_flags f "
            "ON f.track_id = b.track_id GROUP BY f.library_id) AS x "
            "WHERE attention_count.library_id = x.lib")
        .run();
}

// The same from the shares the writes kept: the album's cover and compilation flags are read as
// they stand now, once the batch wrote all of its tracks, one row an album.
void count_shares(storage::Connection& transaction, const DeferredAttention::Shares& shares) {
    std::int64_t missing_cover = shares.missing_cover;
    std::int64_t compilation = 0;
    auto album = transaction.cached(
        "SELECT artwork_hash IS NULL, COALESCE(is_compilation = 1 AND album_artist_name = "
        "'Various Artists' COLLATE BINARY, 0) FROM album WHERE id = ?");
    for (const auto& [id, counts] : shares.albums) {
        album.bind(1, id);
        if (album.step()) {
            const auto row = album.row();
            if (row.integer(0) != 0) {
                missing_cover += counts.second;
            }
            if (row.integer(1) != 0) {
                compilation += counts.first;
            }
        } else {
            // No such album row: as a track without one.
            missing_cover += counts.second;
        }
        album.reset();
    }
    transaction
        .cached("UPDATE attention_count SET missing_artist = missing_artist + ?, missing_album = "
                "missing_album + ?, missing_year = missing_year + ?, missing_track_number = "
                "missing_track_number + ?, missing_cover = missing_cover + ?, "
                "compilation_no_album_artist = compilation_no_album_artist + ? WHERE library_id "
                "= ?")
        .bind(1, shares.missing_artist)
        .bind(2, shares.missing_album)
        .bind(3, shares.missing_year)
        .bind(4, shares.missing_track_number)
        .bind(5, missing_cover)
        .bind(6, compilation)
        .bind(7, shares.library_id->to_string())
        .run();
}

} // namespace

void count_deferred_attention(storage::Connection& transaction, DeferredAttention& deferred) {
    TW_ASSERT(transaction.in_transaction(),
              "the left-out attention shares are counted in the transaction that left them out");
    if (!deferred.pending) {
        return;
    }
    const auto& shares = deferred.shares;
    const bool from_shares = shares.tracks == deferred.named && !shares.mixed && shares.library_id;
    if (from_shares) {
        count_shares(transaction, shares);
    } else {
        count_named_tracks(transaction);
    }
    // Each album's share is counted whole from its tracks, so once for all of its new ones. When
    // every named track left its share, the shares hold each one's album already (in id order,
    // as the distinct read gives them): the named tracks are not read again to find them.
    if (from_shares) {
        if (!shares.albums.empty()) {
            std::string ids = "[";
            for (const auto& [id, counts] : shares.albums) {
                if (ids.size() > 1) {
                    ids += ',';
                }
                json::write_string(ids, id);
            }
            ids += ']';
            transaction
                .cached("INSERT INTO attention_touch (track_id, album_id, album_tracks, "
                        "skip_track, skip_override, quality_track, sign) SELECT NULL, value, "
                        "NULL, NULL, NULL, NULL, 1 FROM json_each(?)")
                .bind(1, ids)
                .run();
        }
    } else {
        transaction
            .cached("INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, "
                    "skip_override, quality_track, sign) SELECT DISTINCT NULL, t.album_id, NULL, "
                    "NULL, NULL, NULL, 1 FROM attention_batch_track b CROSS JOIN track t ON t.id = "
                    "b.track_id WHERE t.album_id IS NOT NULL")
            .run();
    }
    // What the probable-copies grouping reads changed in each library with a new track: its
    // number moves once here, the triggers leaving the batch's tracks and their credits to this.
    // Tracks of one library that all left their shares name it.
    if (from_shares) {
        transaction
            .cached("INSERT INTO duplicate_inputs (library_id, version) VALUES (?, 1) ON CONFLICT "
                    "(library_id) DO UPDATE SET version = version + 1")
            .bind(1, shares.library_id->to_string())
            .run();
    } else {
        transaction
            .cached("INSERT INTO duplicate_inputs (library_id, version) SELECT DISTINCT "
                    "t.library_id, 1 FROM attention_batch_track b CROSS JOIN track t ON t.id = "
                    "b.track_id WHERE true ON CONFLICT (library_id) DO UPDATE SET version = "
                    "version + 1")
            .run();
    }
    transaction.cached("DELETE FROM attention_batch_track").run();
    deferred = DeferredAttention{};
}

std::string full_hash_payload(std::string_view full_hash) {
    std::string out = json::new_buffer();
    auto object = json::begin_object(out, 1);
    object.key("full_hash");
    json::write_string(out, full_hash);
    json::end_object(object);
    return out;
}

ApplyOutcome apply_catalog_track_in_transaction(storage::Connection& transaction,
                                                const TrackApply& request) {
    const util::Uuid& library_id = request.library_id;
    const PidRules& rules = request.rules;
    const CreditDecisionMap& decisions = request.decisions;
    const std::int64_t now = request.now;
    const ApplyItem& item = request.item;
    const std::optional<util::Uuid>& last_seen_scan_id = request.last_seen_scan_id;
    std::vector<FtsRow>* const held_fts = request.held_fts;
    WrittenRows* const written = request.written;
    HeldEvents* const held_events = request.held_events;
    DeferredAttention* const attention = request.attention;
    HeldDetails* const held_details = request.held_details;
    TW_ASSERT(transaction.in_transaction(),
              "a file is written into the catalogue on the caller's transaction");
    auto& tx = transaction;
    const ExtractedTrack& track = item.track;

    const auto raw = storage::catalog::inherit_sort_names(raw_credits(track));
    // A new track gets an id of its own, which no correction can name yet.
    const bool fresh = !item.matched_track_id;
    const util::Uuid track_id = item.matched_track_id ? *item.matched_track_id
                                : item.new_track_id   ? *item.new_track_id
                                                      : util::Uuid::v4();
    const auto correction = fresh ? CreditOverride{} : credit_override(tx, track_id);
    const auto participants =
        participants_from_credits(raw, correction.artists, decisions, library_id, rules);

    std::optional<std::string> artist_display = track.artist;
    if (correction.artists) {
        artist_display = joined_names(*correction.artists);
    }
    std::optional<std::string> genre_display = track.genre;
    if (correction.genres) {
        genre_display = joined_names(*correction.genres);
    }

    std::optional<std::string> artwork_hash;
    if (written != nullptr) {
        written->stamp(now);
    }
    if (track.artwork && (written == nullptr || !written->artwork.contains(track.artwork->hash))) {
        tx.cached("INSERT INTO artwork (hash, format, source, byte_size, created_at) VALUES (?, "
                  "?, ?, ?, ?) ON CONFLICT (hash) DO NOTHING")
            .bind(1, track.artwork->hash)
            .bind(2, track.artwork->format)
            .bind(3, track.artwork->source)
            .bind(4, track.artwork->byte_size)
            .bind(5, now)
            .run();
        if (written != nullptr) {
            written->artwork.insert(track.artwork->hash);
        }
    }
    if (track.artwork) {
        artwork_hash = track.artwork->hash;
    }

    const auto artist_ids = upsert_role(tx, library_id, participants,
                                        storage::catalog::CreditRole::Artist, now, rules, written);
    const auto album_artist_ids =
        upsert_role(tx, library_id, participants, storage::catalog::CreditRole::AlbumArtist, now,
                    rules, written);
    std::optional<util::Uuid> album_artist_id;
    if (!album_artist_ids.empty()) {
        album_artist_id = album_artist_ids.front();
    }

    const auto context = pid_file_context(track, album_artist_name(track, raw));

    std::optional<util::Uuid> album_id;
    const std::string_view album_title =
        track.album_title ? util::trim(*track.album_title) : std::string_view();
    if (!album_title.empty()) {
        album_id = album_pid(rules, library_id, context);
        const bool changed =
            upsert_album(tx,
                         AlbumValues{*album_id, library_id, album_title, album_artist_id,
                                     context.album_artist_name, artwork_hash},
                         track, now, written);
        if (changed) {
            record_event(tx, held_events, library_id, "album", *album_id, "{}", now,
                         item.origin_device_id);
        }
    }

    const auto genre_names =
        correction.genres ? *correction.genres : storage::catalog::split_joined(genre_display);
    std::vector<util::Uuid> genre_ids;
    genre_ids.reserve(genre_names.size());
    for (const auto& name : genre_names) {
        genre_ids.push_back(upsert_genre(tx, library_id, name, now, written));
    }

    const util::Uuid hint = track_pid(rules, library_id, context);
    if (fresh && attention != nullptr) {
        defer_attention(tx, *attention, track_id.to_string());
    }
    if (fresh && request.shares != nullptr) {
        add_share(request.shares->shares, library_id, participants, album_id, artwork_hash, track);
    }
    const auto rowid = upsert_track(tx,
                                    TrackValues{track_id, library_id, album_id, artwork_hash,
                                                artist_display, genre_display, hint,
                                                last_seen_scan_id, item.sidecar_signature, fresh},
                                    track, now, held_details);

    write_track_details(tx,
                        TrackDetails{track_id, library_id, track.lyrics, raw, participants,
                                     artist_ids, album_artist_ids, genre_ids, artist_display,
                                     genre_display,
                                     correction.title ? *correction.title : track.title,
                                     track.album_title, fresh, written, held_details, rowid},
                        rules, now, held_fts);

    record_event(tx, held_events, library_id, "track", track_id, full_hash_payload(track.full_hash),
                 now, item.origin_device_id);

    if (!item.matched_track_id) {
        return ApplyOutcome::Added;
    }
    return item.moved ? ApplyOutcome::Moved : ApplyOutcome::Updated;
}

} // namespace tarnwick::catalog
