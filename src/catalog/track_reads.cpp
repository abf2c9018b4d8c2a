#include "catalog/track_reads.hpp"

#include "catalog/libraries.hpp"
#include "catalog/read_support.hpp"
#include "storage/catalog/search_text.hpp"
#include "storage/decode.hpp"
#include "util/text.hpp"

namespace tarnwick::catalog {

namespace {

// The `track` row's own columns and its primary credited artist: the lowest-position
// participant of role "artist".
constexpr std::string_view kListColumns =
    "SELECT t.id, t.library_id, t.relative_path, t.title, t.album_title, t.artist_display, "
    "(SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id=t.id AND tp.role='artist' "
    "ORDER BY tp.position LIMIT 1) AS artist_id, t.genre_display, t.duration_ms, t.codec, "
    "t.artwork_hash, t.full_hash, t.is_available FROM track t JOIN library_member m ON "
    "m.library_id=t.library_id";

const std::string& plain_sql() {
    static const std::string sql =
        std::string(kListColumns) +
        " WHERE m.user_id=? AND t.library_id=? ORDER BY t.title COLLATE NOCASE, t.id LIMIT ? "
        "OFFSET ?";
    return sql;
}

const std::string& search_sql() {
    static const std::string sql =
        std::string(kListColumns) +
        " JOIN track_fts f ON f.track_id=t.id WHERE m.user_id=? AND t.library_id=? AND track_fts "
        "MATCH ? ORDER BY f.rank, t.id LIMIT ? OFFSET ?";
    return sql;
}

// How many tracks the two lists above hold in all, whatever the paging window.
constexpr std::string_view kCountFrom =
    "SELECT COUNT(*) FROM track t JOIN library_member m ON m.library_id=t.library_id";
const std::string& plain_count_sql() {
    static const std::string sql =
        std::string(kCountFrom) + " WHERE m.user_id=? AND t.library_id=?";
    return sql;
}
const std::string& search_count_sql() {
    static const std::string sql = std::string(kCountFrom) +
                                   " JOIN track_fts f ON f.track_id=t.id WHERE m.user_id=? AND "
                                   "t.library_id=? AND track_fts MATCH ?";
    return sql;
}

std::optional<std::string> search_expression(const std::optional<std::string>& search) {
    if (!search) {
        return std::nullopt;
    }
    return storage::catalog::match_expression(
        std::string_view(*search).substr(0, util::prefix_bytes(*search, kTrackSearchChars)));
}

constexpr std::string_view kOverridesSql =
    "SELECT t.title, t.sort_title, t.year, t.track_number, t.disc_number, "
    "t.musicbrainz_recording_id, t.comment, ovr.title AS o_title, ovr.sort_title AS o_sort_title, "
    "ovr.year AS o_year, ovr.track_number AS o_track_number, ovr.disc_number AS o_disc_number, "
    "ovr.musicbrainz_recording_id AS o_musicbrainz_recording_id, ovr.comment AS o_comment, "
    "ovr.artists AS o_artists, ovr.genres AS o_genres FROM track t JOIN library_member m ON "
    "m.library_id=t.library_id LEFT JOIN track_override ovr ON ovr.track_id=t.id WHERE t.id=? AND "
    "m.user_id=?";

// A stored list as the editor is shown it: one that does not read as an array of texts is
// shown as no correction rather than failing the whole view.
std::optional<std::vector<std::string>> stored_list(const storage::Row& row,
                                                    std::string_view column) {
    const auto text = storage::col_opt_text_view(row, column);
    if (!text) {
        return std::nullopt;
    }
    return storage::parse_string_array(*text);
}

} // namespace

std::vector<storage::rows::TrackRecord>
library_tracks(const storage::Database& db, const util::Uuid& account, const util::Uuid& library_id,
               const std::optional<std::string>& search, std::optional<std::int64_t> offset,
               std::optional<std::int64_t> limit) {
    const auto require_member = [&] {
        if (!member_library(db, account, library_id)) {
            throw util::ServiceError::not_found();
        }
    };
    const std::int64_t skip = offset.value_or(0);
    const std::int64_t take = limit.value_or(kMaxTrackPage);
    const bool valid = skip >= 0 && take >= 1 && take <= kMaxTrackPage;
    // A caller who is no member is told so before anything about the rest of the request. The
    // plain list joins the membership itself, so a page with rows proves it and only an empty
    // one needs the separate check: one statement and one loan per page instead of two.
    if (!valid || search) {
        require_member();
    }
    if (!valid) {
        throw util::ServiceError::invalid();
    }
    const std::optional<std::string> expression = search_expression(search);
    auto rows = catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(expression ? search_sql() : plain_sql());
        stmt.bind(1, account.to_string()).bind(2, library_id.to_string());
        const int paging = expression ? 4 : 3;
        if (expression) {
            stmt.bind(3, *expression);
        }
        stmt.bind(paging, take).bind(paging + 1, skip);
        return storage::collect_rows<storage::rows::TrackRecord>(stmt, [](const storage::Row& row) {
            return storage::rows::TrackRecord::from_row(row);
        });
    });
    if (rows.empty() && !search) {
        require_member();
    }
    return rows;
}

std::int64_t count_library_tracks(const storage::Database& db, const util::Uuid& account,
                                  const util::Uuid& library_id,
                                  const std::optional<std::string>& search) {
    const std::optional<std::string> expression = search_expression(search);
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(expression ? search_count_sql() : plain_count_sql());
        stmt.bind(1, account.to_string()).bind(2, library_id.to_string());
        if (expression) {
            stmt.bind(3, *expression);
        }
        return stmt.step() ? stmt.row().integer(0) : std::int64_t{0};
    });
}

TrackOverrides track_overrides(const storage::Database& db, const util::Uuid& account,
                               const util::Uuid& track_id) {
    return catalog::guarded([&] {
        auto conn = db.acquire();
        auto stmt = conn->cached(kOverridesSql);
        stmt.bind(1, track_id.to_string()).bind(2, account.to_string());
        if (!stmt.step()) {
            throw util::ServiceError::not_found();
        }
        const storage::Row row = stmt.row();
        using storage::col_opt_int;
        using storage::col_opt_text;
        TrackOverrides out;
        out.source = TrackSourceTags{
            storage::col_text(row, "title"), col_opt_text(row, "sort_title"),
            col_opt_int(row, "year"),        col_opt_int(row, "track_number"),
            col_opt_int(row, "disc_number"), col_opt_text(row, "musicbrainz_recording_id"),
            col_opt_text(row, "comment")};
        out.overrides = TrackOverrideValues{
            col_opt_text(row, "o_title"),      col_opt_text(row, "o_sort_title"),
            col_opt_int(row, "o_year"),        col_opt_int(row, "o_track_number"),
            col_opt_int(row, "o_disc_number"), col_opt_text(row, "o_musicbrainz_recording_id"),
            col_opt_text(row, "o_comment"),    stored_list(row, "o_artists"),
            stored_list(row, "o_genres")};
        return out;
    });
}

} // namespace tarnwick::catalog
