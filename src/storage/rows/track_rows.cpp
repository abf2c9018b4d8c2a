#include "storage/rows/track_rows.hpp"

#include <optional>

#include "storage/rows/song_view.hpp"
#include "util/saturating.hpp"

namespace tarnwick::storage::rows {

using namespace storage;

std::string suffix_of(std::string_view relative_path) {
    const std::size_t slash = relative_path.find_last_of("/\\");
    const std::string_view name =
        slash == std::string_view::npos ? relative_path : relative_path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name == "..") {
        return {};
    }
    std::string out(name.substr(dot + 1));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

std::vector<SongItem> collect_song_items(Statement& statement) {
    return collect_song_items(statement, 0);
}

std::vector<SongItem> collect_song_items(Statement& statement, std::size_t expected) {
    // The columns are found once for the statement's every row.
    std::optional<SongColumns> columns;
    SongScratch scratch;
    std::vector<SongItem> out;
    out.reserve(expected);
    for (Row row : statement.rows()) {
        if (!columns) {
            columns = SongColumns::of(row);
        }
        out.push_back(song_item(song_view(row, *columns, scratch)));
    }
    return out;
}

std::vector<util::Uuid> collect_uuids(const std::vector<std::string>& texts) {
    std::vector<util::Uuid> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        out.push_back(decode_uuid(text));
    }
    return out;
}

SongItem SongItem::from_row(const Row& row) {
    SongScratch scratch;
    return song_item(song_view(row, SongColumns::of(row), scratch));
}

TrackRecord TrackRecord::from_row(const Row& row) {
    TrackRecord t;
    t.id = col_uuid(row, "id");
    t.library_id = col_uuid(row, "library_id");
    t.relative_path = col_text(row, "relative_path");
    t.title = col_text(row, "title");
    t.album = col_opt_text(row, "album_title");
    t.artist = col_opt_text(row, "artist_display");
    t.artist_id = col_opt_uuid(row, "artist_id");
    t.genre = col_opt_text(row, "genre_display");
    t.duration_ms = col_int(row, "duration_ms");
    t.codec = col_opt_text(row, "codec");
    t.artwork_hash = col_opt_text(row, "artwork_hash");
    t.full_hash = col_text(row, "full_hash");
    t.available = col_flag(row, "is_available");
    return t;
}

UnavailableTrack UnavailableTrack::from_row(const Row& row,
                                            std::optional<std::int64_t> restore_window_ms) {
    UnavailableTrack t;
    t.purged_at = col_opt_int(row, "purged_at");
    t.id = col_uuid(row, "id");
    t.relative_path = col_text(row, "relative_path");
    t.title = col_text(row, "title");
    t.artist = col_opt_text(row, "artist_display");
    t.album = col_opt_text(row, "album_title");
    t.duration_ms = col_int(row, "duration_ms");
    t.unavailable_since = col_int(row, "since");
    t.playlist_entries = col_int(row, "playlist_entries");
    t.favorites = col_int(row, "favorites");
    t.plays = col_int(row, "plays");
    if (t.purged_at && restore_window_ms) {
        t.deleted_after = util::saturating_add(*t.purged_at, *restore_window_ms);
    }
    return t;
}

TrackMediaSource TrackMediaSource::from_row(const Row& row) {
    TrackMediaSource m;
    m.id = col_uuid(row, "id");
    m.library_id = col_uuid(row, "library_id");
    m.root_path = col_path(row, "root_path");
    m.relative_path = col_text(row, "relative_path");
    m.full_hash = col_text(row, "full_hash");
    m.codec = col_opt_text(row, "codec");
    m.bitrate = col_opt_int(row, "bitrate");
    m.duration_ms = col_int(row, "duration_ms");
    m.is_available = col_flag(row, "is_available");
    m.follow_links = col_flag(row, "follow_links");
    m.other_roots = col_root_list(row, "other_roots");
    m.replay_gain_track_gain = col_opt_real(row, "replay_gain_track_gain");
    m.replay_gain_track_peak = col_opt_real(row, "replay_gain_track_peak");
    m.replay_gain_album_gain = col_opt_real(row, "replay_gain_album_gain");
    m.replay_gain_album_peak = col_opt_real(row, "replay_gain_album_peak");
    return m;
}

AnalysisCandidate AnalysisCandidate::from_row(const Row& row) {
    AnalysisCandidate a;
    a.library_id = col_uuid(row, "library_id");
    a.id = col_text(row, "id");
    a.full_hash = col_text(row, "full_hash");
    a.root_path = col_path(row, "root_path");
    a.relative_path = col_text(row, "relative_path");
    a.follow_links = col_flag(row, "follow_links");
    a.other_roots = col_root_list(row, "other_roots");
    a.duration_ms = col_int(row, "duration_ms");
    a.created_at = col_int(row, "created_at");
    return a;
}

} // namespace tarnwick::storage::rows
