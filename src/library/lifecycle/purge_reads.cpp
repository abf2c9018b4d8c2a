#include "library/lifecycle/library_purge.hpp"
#include "library/lifecycle/purge_parts.hpp"

#include "catalog/read_support.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "storage/decode.hpp"
#include "util/clock.hpp"
#include "json/writer.hpp"

namespace tarnwick::library::lifecycle {

using Kind = PurgeSelection::Kind;

// The selection's condition, appended to "library_id = ? AND is_available = 0".
std::string_view selection_condition(const PurgeSelection& selection) {
    switch (selection.kind) {
    case Kind::All:
    case Kind::Library:
        return "";
    case Kind::Listed:
        return " AND id IN (SELECT value FROM json_each(?))";
    case Kind::UnavailableBefore:
        return " AND COALESCE(unavailable_since, updated_at) < ?";
    case Kind::PurgedBefore:
        return " AND purged_at IS NOT NULL AND purged_at <= ?";
    }
    return "";
}

void bind_selection(storage::Statement& stmt, int index, const PurgeSelection& selection) {
    if (selection.kind == Kind::Listed) {
        stmt.bind(index, selection.ids_json);
    } else if (selection.kind != Kind::All && selection.kind != Kind::Library) {
        stmt.bind(index, selection.cutoff);
    }
}

std::string json_array(const std::vector<std::string>& values) {
    std::string out = json::new_buffer();
    auto array = json::begin_array(out, values.size());
    for (const auto& value : values) {
        json::element_str(array, value);
    }
    json::end_array(array);
    return out;
}

std::vector<std::string> column_texts(storage::Connection& tx, std::string_view sql,
                                      const std::string& bound) {
    auto stmt = tx.cached(sql);
    stmt.bind(1, bound);
    std::vector<std::string> out;
    for (storage::Row row : stmt.rows()) {
        out.push_back(storage::col_text(row, "v"));
    }
    return out;
}

void collect_lost(storage::Connection& tx, std::string_view sql, const std::string& bound,
                  std::vector<LostUserEntry>& out) {
    auto stmt = tx.cached(sql);
    stmt.bind(1, bound);
    for (storage::Row row : stmt.rows()) {
        out.push_back({storage::col_text(row, "user_id"), storage::col_text(row, "entity_type"),
                       storage::col_text(row, "entity_id")});
    }
}

} // namespace tarnwick::library::lifecycle

namespace tarnwick::library::lifecycle {

UnavailableTracks list_missing_tracks(storage::Connection& connection, const util::Uuid& library_id,
                                      bool purged, std::int64_t grace_ms, std::int64_t limit,
                                      std::int64_t offset) {
    return catalog::guarded([&] {
        std::optional<std::int64_t> cutoff;
        if (purged) {
            cutoff = library::lifecycle::saturating_sub(util::now_millis(), grace_ms);
        }
        const std::string library = library_id.to_string();
        UnavailableTracks out;
        {
            auto stmt = connection.cached(
                "SELECT COUNT(*) FROM track WHERE library_id = ? AND is_available = 0 AND "
                "(purged_at IS NOT NULL) = ? AND (? IS NULL OR purged_at > ?)");
            stmt.bind(1, library).bind(2, purged).bind(3, cutoff).bind(4, cutoff);
            out.total = stmt.scalar_int().value_or(0);
        }
        // The page is cut first and only its rows get the three counts.
        auto stmt = connection.cached(
            "SELECT t.id, t.relative_path, COALESCE(o.title, t.title) AS title, t.artist_display, "
            "t.album_title, t.duration_ms, t.since, (SELECT COUNT(*) FROM playlist_track p WHERE "
            "p.track_id = t.id) AS playlist_entries, (SELECT COUNT(*) FROM user_star s WHERE "
            "s.entity_type = 'track' AND s.entity_id = t.id) AS favorites, (SELECT COUNT(*) FROM "
            "play_event e WHERE e.track_id = t.id) AS plays, t.purged_at FROM (SELECT id, "
            "relative_path, title, artist_display, album_title, duration_ms, purged_at, "
            "COALESCE(unavailable_since, updated_at) AS since FROM track WHERE library_id = ? AND "
            "is_available = 0 AND (purged_at IS NOT NULL) = ? AND (? IS NULL OR purged_at > ?) "
            "ORDER BY purged_at, since, relative_path, id LIMIT ? OFFSET ?) t LEFT JOIN "
            "track_override o ON o.track_id = t.id ORDER BY t.purged_at, t.since, "
            "t.relative_path, t.id");
        stmt.bind(1, library).bind(2, purged).bind(3, cutoff).bind(4, cutoff);
        stmt.bind(5, limit).bind(6, offset);
        const std::optional<std::int64_t> window =
            purged ? std::optional<std::int64_t>(grace_ms) : std::nullopt;
        for (storage::Row row : stmt.rows()) {
            out.tracks.push_back(storage::rows::UnavailableTrack::from_row(row, window));
        }
        return out;
    });
}

} // namespace tarnwick::library::lifecycle
