#include "api/discovery/discovery_json.hpp"

#include "api/catalog/catalog_json.hpp"

namespace tarnwick::api::discovery {

namespace {

using json::Object, json::begin_object, json::end_object, json::field_i64, json::field_null,
    json::field_object, json::field_opt_i64, json::field_opt_str, json::field_record_list,
    json::field_str, json::field_string_list;

constexpr std::size_t kSummaryMembers = 6;

void write_summary_fields(Object& obj, const storage::mixes::MixSummary& summary) {
    field_str(obj, "id", summary.id);
    field_str(obj, "kind", summary.kind);
    field_opt_str(obj, "genre", summary.genre);
    field_opt_i64(obj, "decade", summary.decade);
    field_i64(obj, "track_count", summary.track_count);
    field_string_list(obj, "artwork_hashes", summary.artwork_hashes);
}

// The one writer of a `song` member: the whole song item.
void field_song(Object& object, const storage::rows::SongItem& song) {
    object.key("song");
    catalog::to_json(object.buffer(), song);
}

// The one writer of an `artist` member: the artist reference.
void field_artist_ref(Object& object, const util::Uuid& id, const std::string& name) {
    object.key("artist");
    catalog::to_json(object.buffer(), storage::rows::ArtistRef{id, name});
}

} // namespace

void to_json(std::string& out, const storage::mixes::MixSummary& summary) {
    Object obj = begin_object(out, kSummaryMembers);
    write_summary_fields(obj, summary);
    end_object(obj);
}

void to_json(std::string& out, const services::discovery::Mix& mix) {
    Object obj = begin_object(out, kSummaryMembers + 1);
    write_summary_fields(obj, mix.summary);
    catalog::field_song_list(obj, "songs", mix.songs);
    end_object(obj);
}

void field_totals(Object& object, const services::statistics::StatsTotals& totals) {
    Object obj = field_object(object, "totals", 5);
    field_i64(obj, "plays", totals.plays);
    field_i64(obj, "listening_ms", totals.listening_ms);
    field_i64(obj, "tracks", totals.tracks);
    field_i64(obj, "albums", totals.albums);
    field_i64(obj, "artists", totals.artists);
    end_object(obj);
}

void field_top_tracks(Object& object, const std::vector<services::statistics::TopTrack>& tracks) {
    field_record_list(object, "top_tracks", tracks,
                      [](std::string& out, const services::statistics::TopTrack& track) {
                          Object obj = begin_object(out, 2);
                          field_song(obj, track.song);
                          field_i64(obj, "plays", track.plays);
                          end_object(obj);
                      });
}

void field_top_albums(Object& object, const std::vector<services::statistics::TopAlbum>& albums) {
    field_record_list(object, "top_albums", albums,
                      [](std::string& out, const services::statistics::TopAlbum& album) {
                          Object obj = begin_object(out, 2);
                          obj.key("album");
                          catalog::to_json(obj.buffer(), album.album);
                          field_i64(obj, "plays", album.plays);
                          end_object(obj);
                      });
}

void field_top_artists(Object& object,
                       const std::vector<services::statistics::TopArtist>& artists) {
    field_record_list(object, "top_artists", artists,
                      [](std::string& out, const services::statistics::TopArtist& artist) {
                          Object obj = begin_object(out, 3);
                          field_artist_ref(obj, artist.id, artist.name);
                          field_opt_str(obj, "artwork_hash", artist.artwork_hash);
                          field_i64(obj, "plays", artist.plays);
                          end_object(obj);
                      });
}

void field_top_genres(Object& object, const std::vector<services::statistics::TopGenre>& genres) {
    field_record_list(object, "top_genres", genres,
                      [](std::string& out, const services::statistics::TopGenre& genre) {
                          Object obj = begin_object(out, 2);
                          field_str(obj, "name", genre.name);
                          field_i64(obj, "plays", genre.plays);
                          end_object(obj);
                      });
}

void field_timeline(Object& object,
                    const std::vector<services::statistics::StatsBucket>& timeline) {
    field_record_list(object, "timeline", timeline,
                      [](std::string& out, const services::statistics::StatsBucket& bucket) {
                          Object obj = begin_object(out, 3);
                          field_str(obj, "label", bucket.label);
                          field_i64(obj, "plays", bucket.plays);
                          field_i64(obj, "listening_ms", bucket.listening_ms);
                          end_object(obj);
                      });
}

void field_play_moment(Object& object, std::string_view name,
                       const std::optional<services::statistics::PlayMoment>& moment) {
    if (!moment) {
        field_null(object, name);
        return;
    }
    Object obj = field_object(object, name, 2);
    field_song(obj, moment->song);
    field_i64(obj, "played_at", moment->played_at);
    end_object(obj);
}

void to_json(std::string& out, const services::statistics::ListeningStats& stats) {
    Object obj = begin_object(out, 11);
    field_str(obj, "period", services::statistics::stats_period_text(stats.period));
    field_opt_i64(obj, "from", stats.from);
    field_str(obj, "bucket", stats.monthly ? "month" : "day");
    field_totals(obj, stats.totals);
    field_top_tracks(obj, stats.top_tracks);
    field_top_albums(obj, stats.top_albums);
    field_top_artists(obj, stats.top_artists);
    field_top_genres(obj, stats.top_genres);
    field_timeline(obj, stats.timeline);
    field_play_moment(obj, "first_play", stats.first_play);
    field_play_moment(obj, "last_play", stats.last_play);
    end_object(obj);
}

} // namespace tarnwick::api::discovery
