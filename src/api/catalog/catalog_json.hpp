#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/song_json.hpp"
#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "json/writer.hpp"

// The JSON forms of the catalogue projections: songs, albums, artists and the artist page with
// its enrichment (the records are storage's). Members are written in the order of each type;
// optional values are null except the members the artist page leaves out when absent.
namespace tarnwick::api::catalog {

// The enrichment records (`ArtistEnrichment` and its parts) are storage's.
std::string_view enrichment_state_text(storage::rows::EnrichmentState state) noexcept;

// One object each.
void to_json(std::string& out, const storage::rows::ArtistRef& artist);
void to_json(std::string& out, const storage::rows::Contributor& contributor);
void to_json(std::string& out, const storage::rows::ClipSummary& clip);
void to_json(std::string& out, const storage::rows::DiscTitle& disc);
void to_json(std::string& out, const storage::rows::SongItem& song);
void to_json(std::string& out, const storage::rows::AlbumItem& album);
void to_json(std::string& out, const storage::rows::ArtistSummary& artist);
// The artist page; `enrichment` when the page asked for it (left out otherwise, like
// `appears_on`, `banner_hash` and an empty `image_choice`).
void to_json(std::string& out, const storage::rows::ArtistDetail& artist,
             const storage::rows::ArtistEnrichment* enrichment = nullptr);
void to_json(std::string& out, const storage::rows::ArtistEnrichment& enrichment);
void to_json(std::string& out, const storage::rows::EnrichmentSource& source);
void to_json(std::string& out, const storage::rows::EnrichedBio& bio);
void to_json(std::string& out, const storage::rows::EnrichedImage& image);
void to_json(std::string& out, const storage::rows::EnrichedSimilar& similar);
void to_json(std::string& out, const storage::rows::ImageChoice& choice);
void to_json(std::string& out, const storage::rows::ImageChoices& choices);
void to_json(std::string& out, const storage::rows::GenreItem& genre);

// The members without the braces, for the bodies that carry them first (track details,
// quality and attention entries, album and artist pages).
inline constexpr std::size_t song_item_members = tarnwick::catalog::song_members;
inline constexpr std::size_t album_item_members = 25;
inline constexpr std::size_t artist_item_members = 9;
void write_fields(json::Object& object, const storage::rows::SongItem& song);
void write_fields(json::Object& object, const storage::rows::AlbumItem& album);
void write_fields(json::Object& object, const storage::rows::ArtistItem& artist);

// The album page: the album's members, then `songs`.
void album_detail_to_json(std::string& out, const storage::rows::AlbumItem& album,
                          const std::vector<storage::rows::SongItem>& songs);

// One member whose value is an array of songs, each by its `to_json`.
void field_song_list(json::Object& object, std::string_view name,
                     const std::vector<storage::rows::SongItem>& songs);

// A bare array of records, each by its `to_json`.
template <class Record>
void list_to_json(std::string& out, const std::vector<Record>& records) {
    json::write_record_list(out, records,
                            [](std::string& buffer, const Record& r) { to_json(buffer, r); });
}

} // namespace tarnwick::api::catalog
