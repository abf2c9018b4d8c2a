#include "api/catalog/catalog_json.hpp"

#include "catalog/song_json.hpp"

namespace tarnwick::api::catalog {

std::string_view enrichment_state_text(storage::rows::EnrichmentState state) noexcept {
    switch (state) {
    case storage::rows::EnrichmentState::Disabled:
        return "disabled";
    case storage::rows::EnrichmentState::Pending:
        return "pending";
    case storage::rows::EnrichmentState::Ready:
        return "ready";
    case storage::rows::EnrichmentState::None:
        break;
    }
    return "none";
}

using json::Object, json::begin_object, json::end_object, json::field_bool, json::field_i64,
    json::field_null, json::field_opt_i64, json::field_opt_str, json::field_opt_uuid,
    json::field_record_list, json::field_str, json::field_string_list, json::field_uuid;

namespace {

template <class Record>
void field_list(Object& object, std::string_view name, const std::vector<Record>& records) {
    field_record_list(object, name, records,
                      [](std::string& out, const Record& r) { to_json(out, r); });
}

template <class Record>
void field_optional(Object& object, std::string_view name, const std::optional<Record>& record) {
    if (!record) {
        field_null(object, name);
        return;
    }
    object.key(name);
    to_json(object.buffer(), *record);
}

} // namespace

void to_json(std::string& out, const storage::rows::EnrichmentSource& source) {
    Object obj = begin_object(out, 2);
    field_str(obj, "provider", source.provider);
    field_i64(obj, "fetched_at", source.fetched_at);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::EnrichedBio& bio) {
    Object obj = begin_object(out, 3);
    field_opt_str(obj, "summary", bio.summary);
    field_opt_str(obj, "full", bio.full);
    obj.key("source");
    to_json(out, bio.source);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::EnrichedImage& image) {
    Object obj = begin_object(out, 2);
    field_str(obj, "artwork_hash", image.artwork_hash);
    obj.key("source");
    to_json(out, image.source);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::EnrichedSimilar& similar) {
    Object obj = begin_object(out, 2);
    field_list(obj, "artists", similar.artists);
    obj.key("source");
    to_json(out, similar.source);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::ImageChoice& choice) {
    Object obj = begin_object(out, 2);
    field_str(obj, "source", choice.source);
    field_i64(obj, "set_at", choice.set_at);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::ImageChoices& choices) {
    Object obj = begin_object(out, (choices.portrait ? 1 : 0) + (choices.banner ? 1 : 0));
    if (choices.portrait) {
        obj.key("portrait");
        to_json(out, *choices.portrait);
    }
    if (choices.banner) {
        obj.key("banner");
        to_json(out, *choices.banner);
    }
    end_object(obj);
}

// A song and the records it holds are written by the song's one writer (catalog/song_json.hpp),
// which the answers written straight from the rows use too.
void to_json(std::string& out, const storage::rows::ArtistRef& artist) {
    tarnwick::catalog::write_artist_ref(out, artist);
}

void to_json(std::string& out, const storage::rows::Contributor& contributor) {
    tarnwick::catalog::write_contributor(out, contributor);
}

void to_json(std::string& out, const storage::rows::ClipSummary& clip) {
    tarnwick::catalog::write_clip(out, clip.format, clip.byte_size);
}

void to_json(std::string& out, const storage::rows::DiscTitle& disc) {
    Object obj = begin_object(out, 2);
    field_i64(obj, "disc", disc.disc);
    field_str(obj, "title", disc.title);
    end_object(obj);
}

void write_fields(Object& obj, const storage::rows::SongItem& s) {
    tarnwick::catalog::write_song_members(obj, storage::rows::song_view(s));
}

void to_json(std::string& out, const storage::rows::SongItem& song) {
    tarnwick::catalog::write_song(out, storage::rows::song_view(song));
}

void field_song_list(Object& object, std::string_view name,
                     const std::vector<storage::rows::SongItem>& songs) {
    json::field_record_list(
        object, name, songs,
        [](std::string& out, const storage::rows::SongItem& song) { to_json(out, song); });
}

void write_fields(Object& obj, const storage::rows::AlbumItem& a) {
    field_uuid(obj, "id", a.id);
    field_uuid(obj, "library_id", a.library_id);
    field_str(obj, "title", a.title);
    field_opt_str(obj, "artist", a.artist);
    field_opt_uuid(obj, "artist_id", a.artist_id);
    field_opt_str(obj, "artwork_hash", a.artwork_hash);
    field_opt_i64(obj, "year", a.year);
    field_bool(obj, "is_compilation", a.is_compilation);
    field_opt_str(obj, "musicbrainz_id", a.musicbrainz_id);
    field_opt_str(obj, "sort_name", a.sort_name);
    field_list(obj, "artists", a.artists);
    field_string_list(obj, "genres", a.genres);
    field_opt_str(obj, "original_release_date", a.original_release_date);
    field_opt_str(obj, "release_date", a.release_date);
    field_string_list(obj, "release_types", a.release_types);
    field_str(obj, "release_group", storage::rows::release_group_text(a.release_group));
    field_string_list(obj, "record_labels", a.record_labels);
    field_list(obj, "disc_titles", a.disc_titles);
    field_i64(obj, "created_at", a.created_at);
    field_opt_i64(obj, "starred_at", a.starred_at);
    field_opt_i64(obj, "user_rating", a.user_rating);
    field_i64(obj, "play_count", a.play_count);
    field_opt_i64(obj, "last_played_at", a.last_played_at);
    field_i64(obj, "song_count", a.song_count);
    field_i64(obj, "duration_ms", a.duration_ms);
}

void to_json(std::string& out, const storage::rows::AlbumItem& album) {
    Object obj = begin_object(out, album_item_members);
    write_fields(obj, album);
    end_object(obj);
}

void album_detail_to_json(std::string& out, const storage::rows::AlbumItem& album,
                          const std::vector<storage::rows::SongItem>& songs) {
    Object obj = begin_object(out, album_item_members + 1);
    write_fields(obj, album);
    field_list(obj, "songs", songs);
    end_object(obj);
}

void write_fields(Object& obj, const storage::rows::ArtistItem& a) {
    field_uuid(obj, "id", a.id);
    field_uuid(obj, "library_id", a.library_id);
    field_str(obj, "name", a.name);
    field_opt_str(obj, "artwork_hash", a.artwork_hash);
    field_opt_str(obj, "musicbrainz_id", a.musicbrainz_id);
    field_opt_str(obj, "sort_name", a.sort_name);
    field_opt_i64(obj, "starred_at", a.starred_at);
    field_opt_i64(obj, "user_rating", a.user_rating);
    field_string_list(obj, "roles", a.roles);
}

void to_json(std::string& out, const storage::rows::ArtistSummary& artist) {
    Object obj = begin_object(out, artist_item_members + 1);
    write_fields(obj, artist.artist);
    field_i64(obj, "album_count", artist.album_count);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::ArtistEnrichment& e) {
    Object obj = begin_object(out, 5);
    field_str(obj, "state", enrichment_state_text(e.state));
    field_optional(obj, "bio", e.bio);
    field_optional(obj, "image", e.image);
    field_optional(obj, "banner", e.banner);
    field_optional(obj, "similar", e.similar);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::GenreItem& genre) {
    Object obj = begin_object(out, 3);
    field_str(obj, "name", genre.name);
    field_i64(obj, "song_count", genre.song_count);
    field_i64(obj, "album_count", genre.album_count);
    end_object(obj);
}

void to_json(std::string& out, const storage::rows::ArtistDetail& d,
             const storage::rows::ArtistEnrichment* enrichment) {
    const bool chosen = d.image_choice.portrait || d.image_choice.banner;
    const std::size_t members = artist_item_members + 2 + (d.appears_on ? 1 : 0) +
                                (enrichment ? 1 : 0) + (d.banner_hash ? 1 : 0) + (chosen ? 1 : 0);
    Object obj = begin_object(out, members);
    write_fields(obj, d.artist);
    field_i64(obj, "album_count", d.album_count);
    field_list(obj, "albums", d.albums);
    if (d.appears_on) {
        field_list(obj, "appears_on", *d.appears_on);
    }
    if (enrichment) {
        obj.key("enrichment");
        to_json(out, *enrichment);
    }
    if (d.banner_hash) {
        field_str(obj, "banner_hash", *d.banner_hash);
    }
    if (chosen) {
        obj.key("image_choice");
        to_json(out, d.image_choice);
    }
    end_object(obj);
}

} // namespace tarnwick::api::catalog
