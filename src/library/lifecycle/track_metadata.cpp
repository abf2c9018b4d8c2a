#include "library/lifecycle/track_metadata.hpp"

#include "catalog/apply.hpp"
#include "catalog/credit_tags.hpp"
#include "catalog/credits.hpp"
#include "catalog/derivations.hpp"
#include "catalog/identity.hpp"
#include "catalog/read_support.hpp"
#include "catalog/songs.hpp"
#include "catalog/track_reads.hpp"
#include "catalog/track_rows.hpp"
#include "library/scan/scanner.hpp"
#include "storage/catalog/library_events.hpp"
#include "storage/decode.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

namespace tarnwick::library::lifecycle {

namespace {

using TextPatch = json::PatchValue<std::string>;
using NumberPatch = json::PatchValue<std::int64_t>;
using ListPatch = json::PatchValue<std::vector<std::string>>;
using List = std::vector<std::string>;

constexpr std::string_view kRoleSql =
    "SELECT m.role FROM track t JOIN library_member m ON m.library_id=t.library_id WHERE t.id=? "
    "AND m.user_id=?";

constexpr std::string_view kPrecheckSql =
    "SELECT t.relative_path, l.root_path, m.role, ovr.artists IS NOT NULL AS had_artists, "
    "ovr.genres IS NOT NULL AS had_genres FROM track t JOIN library l ON l.id=t.library_id JOIN "
    "library_member m ON m.library_id=t.library_id JOIN track_override ovr ON ovr.track_id=t.id "
    "WHERE t.id=? AND m.user_id=?";

constexpr std::string_view kCurrentSql =
    "SELECT t.library_id, t.title, t.full_hash, t.last_seen_scan_id, m.role, ovr.title AS "
    "o_title, ovr.sort_title AS o_sort_title, ovr.year AS o_year, ovr.track_number AS "
    "o_track_number, ovr.disc_number AS o_disc_number, ovr.musicbrainz_recording_id AS "
    "o_musicbrainz_recording_id, ovr.comment AS o_comment FROM track t JOIN library_member m ON "
    "m.library_id=t.library_id LEFT JOIN track_override ovr ON ovr.track_id=t.id WHERE t.id=? AND "
    "m.user_id=?";

constexpr std::string_view kUpsertSql =
    "INSERT INTO track_override (track_id, library_id, title, sort_title, year, track_number, "
    "disc_number, musicbrainz_recording_id, comment, artists, genres, updated_at) VALUES (?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (track_id) DO UPDATE SET title=excluded.title, "
    "sort_title=excluded.sort_title, year=excluded.year, track_number=excluded.track_number, "
    "disc_number=excluded.disc_number, musicbrainz_recording_id=excluded.musicbrainz_recording_id, "
    "comment=excluded.comment, artists=excluded.artists, genres=excluded.genres, "
    "updated_at=excluded.updated_at";

// The correction as it stands, or will stand: none where a field is not corrected.
using Correction = catalog::TrackOverrideValues;

bool empty(const Correction& c) {
    return !c.title && !c.sort_title && !c.year && !c.track_number && !c.disc_number &&
           !c.musicbrainz_recording_id && !c.comment && !c.artists && !c.genres;
}

// What the locked transaction reads of the track and the caller.
struct Current {
    util::Uuid library_id;
    std::string title;
    std::string full_hash;
    std::optional<std::string> last_seen_scan_id;
    Correction correction;
};

bool all_absent(const json::TrackMetadataPatch& p) {
    return p.title.absent() && p.sort_title.absent() && p.year.absent() &&
           p.track_number.absent() && p.disc_number.absent() &&
           p.musicbrainz_recording_id.absent() && p.comment.absent() && p.artists.absent() &&
           p.genres.absent();
}

void check_range(const NumberPatch& value, std::int64_t low, std::int64_t high) {
    if (value.has_value() && (value.value < low || value.value > high)) {
        throw util::ServiceError::invalid();
    }
}

void normalise_text(TextPatch& value) {
    if (!value.has_value()) {
        return;
    }
    if (auto trimmed = util::trimmed_non_empty(value.value)) {
        value.value = std::move(*trimmed);
    } else {
        value = TextPatch{TextPatch::State::Null, {}};
    }
}

void normalise_list(ListPatch& value) {
    if (!value.has_value()) {
        return;
    }
    List kept;
    kept.reserve(value.value.size());
    for (const auto& name : value.value) {
        const auto trimmed = util::trim(name);
        if (!trimmed.empty()) {
            kept.emplace_back(trimmed);
        }
    }
    value.value = std::move(kept);
}

// A stored role; an unknown text is Invalid, a listener Forbidden.
storage::rows::LibraryRole role_of(std::string_view text) {
    try {
        return storage::rows::parse_library_role(text);
    } catch (const storage::DecodeError&) {
        throw util::ServiceError::invalid();
    }
}

void require_editor_role(std::string_view text) {
    if (role_of(text) == storage::rows::LibraryRole::Listener) {
        throw util::ServiceError::forbidden();
    }
}

template <class T>
std::optional<T> merged(const json::PatchValue<T>& patch, const std::optional<T>& current) {
    if (patch.absent()) {
        return current;
    }
    if (patch.null()) {
        return std::nullopt;
    }
    return patch.value;
}

Correction merge(const json::TrackMetadataPatch& p, const Correction& c) {
    return Correction{merged(p.title, c.title),
                      merged(p.sort_title, c.sort_title),
                      merged(p.year, c.year),
                      merged(p.track_number, c.track_number),
                      merged(p.disc_number, c.disc_number),
                      merged(p.musicbrainz_recording_id, c.musicbrainz_recording_id),
                      merged(p.comment, c.comment),
                      merged(p.artists, c.artists),
                      merged(p.genres, c.genres)};
}

// Before the lock: when the patch removes a stored artists or genres correction, the file is
// read again here, so a slow or failing read never holds the write lock.
std::optional<catalog::ExtractedTrack> reread_if_needed(const storage::Database& db,
                                                        const scan::ScannerHandle& scanner,
                                                        const util::Uuid& account,
                                                        const util::Uuid& track,
                                                        const json::TrackMetadataPatch& patch) {
    std::string relative_path;
    std::filesystem::path root;
    bool needed = false;
    catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kPrecheckSql);
        stmt.bind(1, track.to_string()).bind(2, account.to_string());
        if (!stmt.step()) {
            return;
        }
        const storage::Row row = stmt.row();
        const bool listener =
            role_of(storage::col_text(row, "role")) == storage::rows::LibraryRole::Listener;
        needed = !listener && ((storage::col_flag(row, "had_artists") && patch.artists.null()) ||
                               (storage::col_flag(row, "had_genres") && patch.genres.null()));
        relative_path = storage::col_text(row, "relative_path");
        root = storage::col_path(row, "root_path");
    });
    if (!needed) {
        return std::nullopt;
    }
    try {
        return scan::read_file_tags(scanner, root, relative_path);
    } catch (const std::exception& e) {
        util::log_warn(track_metadata_log_target,
                       "cannot re-read a track whose correction is being removed",
                       {{"error", std::string_view(e.what())}, {"track", track.to_string()}});
        throw util::ServiceError::unavailable();
    }
}

Current read_current(storage::Connection& tx, const util::Uuid& account, const util::Uuid& track) {
    auto stmt = tx.cached(kCurrentSql);
    stmt.bind(1, track.to_string()).bind(2, account.to_string());
    if (!stmt.step()) {
        throw util::ServiceError::not_found();
    }
    const storage::Row row = stmt.row();
    using storage::col_opt_int;
    using storage::col_opt_text;
    Current out{storage::col_uuid(row, "library_id"),
                storage::col_text(row, "title"),
                storage::col_text(row, "full_hash"),
                col_opt_text(row, "last_seen_scan_id"),
                {}};
    require_editor_role(storage::col_text(row, "role"));
    out.correction.title = col_opt_text(row, "o_title");
    out.correction.sort_title = col_opt_text(row, "o_sort_title");
    out.correction.year = col_opt_int(row, "o_year");
    out.correction.track_number = col_opt_int(row, "o_track_number");
    out.correction.disc_number = col_opt_int(row, "o_disc_number");
    out.correction.musicbrainz_recording_id = col_opt_text(row, "o_musicbrainz_recording_id");
    out.correction.comment = col_opt_text(row, "o_comment");
    stmt.reset();
    auto lists = catalog::credit_override(tx, track);
    out.correction.artists = std::move(lists.artists);
    out.correction.genres = std::move(lists.genres);
    return out;
}

std::optional<std::string> list_json(const std::optional<List>& list) {
    if (!list) {
        return std::nullopt;
    }
    return storage::encode_json(*list);
}

void store(storage::Connection& tx, const util::Uuid& track, const util::Uuid& library_id,
           const Correction& c, std::int64_t now) {
    if (empty(c)) {
        tx.cached("DELETE FROM track_override WHERE track_id=?").bind(1, track.to_string()).run();
        return;
    }
    auto stmt = tx.cached(kUpsertSql);
    stmt.bind(1, track.to_string()).bind(2, library_id.to_string());
    stmt.bind(3, c.title).bind(4, c.sort_title).bind(5, c.year).bind(6, c.track_number);
    stmt.bind(7, c.disc_number).bind(8, c.musicbrainz_recording_id).bind(9, c.comment);
    stmt.bind(10, list_json(c.artists)).bind(11, list_json(c.genres)).bind(12, now);
    stmt.run();
}

// The "artist" participants rebuilt from the list; other roles stay. A name that resolves to an
// artist already credited here is skipped, leaving its position unused.
void rebuild_artists(storage::Connection& tx, const util::Uuid& track, const util::Uuid& library,
                     const List& names, const catalog::PidRules& rules, std::int64_t now) {
    const std::string track_text = track.to_string();
    const std::string library_text = library.to_string();
    tx.cached("DELETE FROM track_participant WHERE track_id = ? AND role = 'artist'")
        .bind(1, track_text)
        .run();
    std::int64_t position = 0;
    for (const auto& name : names) {
        const util::Uuid artist = catalog::upsert_artist(tx, library, name, now, rules);
        tx.cached("INSERT INTO track_participant (track_id, artist_id, library_id, role, "
                  "sub_role, position, sort_name) VALUES (?, ?, ?, 'artist', '', ?, NULL) ON "
                  "CONFLICT (track_id, artist_id, role, sub_role) DO NOTHING")
            .bind(1, track_text)
            .bind(2, artist.to_string())
            .bind(3, library_text)
            .bind(4, position++)
            .run();
    }
    tx.cached("UPDATE track SET artist_display=?, updated_at=? WHERE id=?")
        .bind(1, catalog::joined_names(names).value_or(""))
        .bind(2, now)
        .bind(3, track_text)
        .run();
}

void rebuild_genres(storage::Connection& tx, const util::Uuid& track, const util::Uuid& library,
                    const List& names, std::int64_t now) {
    const std::string track_text = track.to_string();
    const std::string library_text = library.to_string();
    tx.cached("DELETE FROM track_genre WHERE track_id = ?").bind(1, track_text).run();
    for (const auto& name : names) {
        const util::Uuid genre = catalog::upsert_genre(tx, library, name, now);
        tx.cached("INSERT INTO track_genre (track_id, genre_id, library_id) VALUES (?, ?, ?) ON "
                  "CONFLICT (track_id, genre_id) DO NOTHING")
            .bind(1, track_text)
            .bind(2, genre.to_string())
            .bind(3, library_text)
            .run();
    }
    tx.cached("UPDATE track SET genre_display=?, updated_at=? WHERE id=?")
        .bind(1, catalog::joined_names(names).value_or(""))
        .bind(2, now)
        .bind(3, track_text)
        .run();
}

// The full-text row's title, artists (every credited name once, in byte order) and genres, by
// the rowid it shares with the track; a track without one stays without one.
void refresh_search_row(storage::Connection& tx, const util::Uuid& track, std::string_view title) {
    const std::string track_text = track.to_string();
    auto names = tx.cached("SELECT DISTINCT ar.name FROM track_participant tp JOIN artist ar ON "
                           "ar.id=tp.artist_id WHERE tp.track_id=? ORDER BY ar.name");
    names.bind(1, track_text);
    std::string artists;
    for (storage::Row row : names.rows()) {
        if (!artists.empty()) {
            artists.push_back(' ');
        }
        artists += row.text(0);
    }
    names.reset();
    const auto rowid = catalog::track_rowid(tx, track);
    if (!rowid) {
        return;
    }
    tx.cached("UPDATE track_fts SET title=?, artists=?, genres=(SELECT genre_display FROM track "
              "WHERE id=?) WHERE rowid=?")
        .bind(1, title)
        .bind(2, artists)
        .bind(3, track_text)
        .bind(4, *rowid)
        .run();
}

storage::rows::SongItem answer(const storage::Database& db, const util::Uuid& account,
                               const util::Uuid& track) {
    const util::Uuid ids[] = {track};
    auto songs = catalog::songs_by_ids(db, ids, account);
    if (songs.empty()) {
        throw util::ServiceError::not_found();
    }
    return std::move(songs.back());
}

} // namespace

json::TrackMetadataPatch normalised(json::TrackMetadataPatch patch) {
    check_range(patch.year, 1, 9999);
    check_range(patch.track_number, 0, INT64_MAX);
    check_range(patch.disc_number, 0, INT64_MAX);
    normalise_text(patch.title);
    normalise_text(patch.sort_title);
    normalise_text(patch.musicbrainz_recording_id);
    normalise_text(patch.comment);
    normalise_list(patch.artists);
    normalise_list(patch.genres);
    return patch;
}

storage::rows::SongItem
set_correction(const storage::Database& db, const scan::ScannerHandle& scanner,
               const util::Uuid& account, const util::Uuid& track, json::TrackMetadataPatch patch,
               const std::optional<util::Uuid>& origin_device, Deadline deadline) {
    patch = normalised(std::move(patch));

    if (all_absent(patch)) {
        // Nothing to write, yet the caller must still be an editor of the track.
        catalog::guarded([&] {
            auto conn = db.acquire();
            auto stmt = conn->cached(kRoleSql);
            stmt.bind(1, track.to_string()).bind(2, account.to_string());
            if (!stmt.step()) {
                throw util::ServiceError::not_found();
            }
            require_editor_role(storage::col_text(stmt.row(), "role"));
        });
        return answer(db, account, track);
    }

    const auto file = reread_if_needed(db, scanner, account, track, patch);

    catalog::guarded([&] {
        auto guard = storage::write_lock(db, deadline);
        const std::int64_t now = util::now_millis();
        auto tx = storage::begin_immediate(db);
        const Current current = read_current(*tx, account, track);
        const Correction next = merge(patch, current.correction);
        catalog::mark_derivations_owed(*tx, current.library_id);
        const bool list_removed = (current.correction.artists && !next.artists) ||
                                  (current.correction.genres && !next.genres);
        store(*tx, track, current.library_id, next, now);
        const auto rules = catalog::PidRules::of(db);

        if (list_removed) {
            // The file takes the fields back: the extraction read before the lock is applied
            // again, honouring the corrections that remain.
            if (!file) {
                throw util::ServiceError::unavailable();
            }
            std::optional<util::Uuid> last_seen;
            if (current.last_seen_scan_id) {
                last_seen = storage::decode_uuid(*current.last_seen_scan_id);
            }
            const auto decisions = catalog::load_credit_decisions(*tx, current.library_id);
            const catalog::ApplyItem item{*file, track, false, origin_device};
            catalog::apply_catalog_track_in_transaction(*tx, {.library_id = current.library_id,
                                                              .rules = rules,
                                                              .decisions = decisions,
                                                              .now = now,
                                                              .item = item,
                                                              .last_seen_scan_id = last_seen});
            tx.commit();
            return;
        }

        if (patch.artists.has_value()) {
            rebuild_artists(*tx, track, current.library_id, patch.artists.value, rules, now);
        }
        if (patch.genres.has_value()) {
            rebuild_genres(*tx, track, current.library_id, patch.genres.value, now);
        }
        refresh_search_row(*tx, track, next.title ? *next.title : current.title);
        storage::catalog::record_library_event(*tx, current.library_id, "track", track, "upsert",
                                               catalog::full_hash_payload(current.full_hash), now,
                                               origin_device);
        tx.commit();
    });
    return answer(db, account, track);
}

} // namespace tarnwick::library::lifecycle
