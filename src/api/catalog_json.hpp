#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "storage/rows/catalog_rows.hpp"
#include "storage/rows/track_rows.hpp"
#include "json/writer.hpp"

// The JSON forms of the catalogue projections: songs, albums, artists and the artist page with
// its enrichment. Members are written in the order of each type; optional values are null
// except the members the artist page leaves out when absent.
namespace tarnwick {

// An artist as the artist list shows it: the artist and the albums it is album artist of.
struct ArtistSummary {
    ArtistItem artist;
    std::int64_t album_count = 0;
};

enum class EnrichmentState { Disabled, Pending, Ready, None };
std::string_view enrichment_state_text(EnrichmentState state) noexcept;

// Which provider supplied a part of the enrichment, and when.
struct EnrichmentSource {
    std::string provider; // spelled as the provider setting spells it
    std::int64_t fetched_at = 0;
};

struct EnrichedBio {
    std::optional<std::string> summary;
    std::optional<std::string> full;
    EnrichmentSource source;
};

struct EnrichedImage {
    std::string artwork_hash;
    EnrichmentSource source;
};

struct EnrichedSimilar {
    std::vector<ArtistSummary> artists; // best first
    EnrichmentSource source;
};

struct ArtistEnrichment {
    EnrichmentState state = EnrichmentState::None;
    std::optional<EnrichedBio> bio;
    std::optional<EnrichedImage> image;
    std::optional<EnrichedImage> banner; // none while a hand-chosen banner is shown
    std::optional<EnrichedSimilar> similar;
};

// A hand-chosen image: "upload" or "deezer", and when.
struct ImageChoice {
    std::string source;
    std::int64_t set_at = 0;
};

struct ImageChoices {
    std::optional<ImageChoice> portrait;
    std::optional<ImageChoice> banner;
    bool empty() const noexcept { return !portrait && !banner; }
};

// The artist page. The optional members are left out when absent.
struct ArtistDetail {
    ArtistItem artist;
    std::int64_t album_count = 0;
    std::vector<AlbumItem> albums;
    std::optional<std::vector<AlbumItem>> appears_on;
    std::optional<ArtistEnrichment> enrichment;
    std::optional<std::string> banner_hash;
    ImageChoices image_choice; // left out when neither kind was chosen
};

namespace api_json {

// One object each.
void to_json(std::string& out, const ArtistRef& artist);
void to_json(std::string& out, const Contributor& contributor);
void to_json(std::string& out, const ClipSummary& clip);
void to_json(std::string& out, const DiscTitle& disc);
void to_json(std::string& out, const SongItem& song);
void to_json(std::string& out, const AlbumItem& album);
void to_json(std::string& out, const ArtistSummary& artist);
void to_json(std::string& out, const ArtistDetail& artist);
void to_json(std::string& out, const ArtistEnrichment& enrichment);
void to_json(std::string& out, const EnrichmentSource& source);
void to_json(std::string& out, const EnrichedBio& bio);
void to_json(std::string& out, const EnrichedImage& image);
void to_json(std::string& out, const EnrichedSimilar& similar);
void to_json(std::string& out, const ImageChoice& choice);
void to_json(std::string& out, const ImageChoices& choices);

// The members without the braces, for the bodies that carry them first (track details,
// quality and attention entries, album and artist pages).
inline constexpr std::size_t song_item_members = 44;
inline constexpr std::size_t album_item_members = 25;
inline constexpr std::size_t artist_item_members = 9;
void write_fields(json_out::Object& object, const SongItem& song);
void write_fields(json_out::Object& object, const AlbumItem& album);
void write_fields(json_out::Object& object, const ArtistItem& artist);

// The album page: the album's members, then `songs`.
void album_detail_to_json(std::string& out, const AlbumItem& album,
                          const std::vector<SongItem>& songs);

// A bare array of records, each by its `to_json`.
template <class Record>
void list_to_json(std::string& out, const std::vector<Record>& records) {
    json_out::write_record_list(out, records,
                                [](std::string& buffer, const Record& r) { to_json(buffer, r); });
}

} // namespace api_json

} // namespace tarnwick
