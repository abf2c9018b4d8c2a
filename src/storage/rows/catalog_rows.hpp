#pragma once

// Rows of albums, artists, genres, canonical names, similar artists and lyrics sheets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/decode.hpp"
#include "storage/lyrics/lyrics_lines.hpp"
#include "storage/rows/track_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::rows {

enum class ReleaseGroup { Album, Ep, Single, Live, Compilation };

// "album", "ep", "single", "live", "compilation".
std::string_view release_group_text(ReleaseGroup group) noexcept;
// The group of an album from its release types (each member split again at ";", "," and "/",
// trimmed, compared ignoring ASCII case) and its compilation flag. Never fails.
ReleaseGroup derive_release_group(const std::vector<std::string>& release_types,
                                  bool is_compilation);

struct DiscTitle {
    std::int64_t disc = 0;
    std::string title;
    friend bool operator==(const DiscTitle&, const DiscTitle&) = default;
};

struct AlbumItem {
    util::Uuid id;
    util::Uuid library_id;
    std::string title;
    std::optional<std::string> artist;
    std::optional<util::Uuid> artist_id;
    std::optional<std::string> artwork_hash;
    std::optional<std::int64_t> year;
    bool is_compilation = false;
    std::optional<std::string> musicbrainz_id;
    std::optional<std::string> sort_name;
    std::vector<ArtistRef> artists;
    std::vector<std::string> genres;
    std::optional<std::string> original_release_date;
    std::optional<std::string> release_date;
    std::vector<std::string> release_types;
    ReleaseGroup release_group = ReleaseGroup::Album;
    std::vector<std::string> record_labels;
    std::vector<DiscTitle> disc_titles;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> starred_at;
    std::optional<std::int64_t> user_rating;
    std::int64_t play_count = 0;
    std::optional<std::int64_t> last_played_at;
    std::int64_t song_count = 0;
    std::int64_t duration_ms = 0;

    static AlbumItem from_row(const storage::Row& row);
};

struct ArtistItem {
    util::Uuid id;
    util::Uuid library_id;
    std::string name;
    std::optional<std::string> artwork_hash;
    std::optional<std::string> musicbrainz_id;
    std::optional<std::string> sort_name;
    std::optional<std::int64_t> starred_at;
    std::optional<std::int64_t> user_rating;
    std::vector<std::string> roles; // split at ",", nothing trimmed or dropped, byte-sorted

    static ArtistItem from_row(const storage::Row& row);
};

// An artist with the number of albums credited to it as album artist.
struct ArtistSummary {
    ArtistItem artist;
    std::int64_t album_count = 0;
};

// A hand-chosen artist image: where it came from ("upload" or "deezer") and when.
struct ImageChoice {
    std::string source;
    std::int64_t set_at = 0;
    friend bool operator==(const ImageChoice&, const ImageChoice&) = default;
};

struct ImageChoices {
    std::optional<ImageChoice> portrait;
    std::optional<ImageChoice> banner;
};

// The artist page. `appears_on` is filled only by the enrichment's artist page.
struct ArtistDetail {
    ArtistItem artist;
    std::int64_t album_count = 0;
    std::vector<AlbumItem> albums;
    std::optional<std::vector<AlbumItem>> appears_on;
    std::optional<std::string> banner_hash;
    ImageChoices image_choice;
};

// What metadata enrichment holds about an artist for one account, and where each part came
// from.
enum class EnrichmentState { Disabled, Pending, Ready, None };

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

struct GenreItem {
    std::string name;
    std::int64_t song_count = 0;
    std::int64_t album_count = 0;
    static GenreItem from_row(const storage::Row& row);
};

struct CanonicalName {
    std::string canonical_name;
    std::string name;
    static CanonicalName from_row(const storage::Row& row);
};

struct SimilarArtistRow {
    std::string similar_name;
    std::string similar_canonical;
    double score = 0.0;
    static SimilarArtistRow from_row(const storage::Row& row);
};

struct StructuredLyrics {
    std::optional<std::string> displayArtist;
    std::string displayTitle;
    std::string lang;
    bool synced = false;
    std::vector<lyrics::LyricsLine> line;
    std::optional<std::string> source;

    // Every row of one song's lyrics query (columns title, artist_display, content, synced,
    // lang). No row: ServiceError NotFound; a column error: ServiceError Database.
    static std::vector<StructuredLyrics> from_rows(storage::Statement& statement);
};

// The lyrics answer of one track: its sheets in stored order.
struct LyricsList {
    util::Uuid trackId;
    std::vector<StructuredLyrics> structuredLyrics;
};

std::vector<AlbumItem> collect_album_items(storage::Statement& statement);
std::vector<ArtistItem> collect_artist_items(storage::Statement& statement);
// Each row's `album_count` first, then the artist.
std::vector<std::pair<ArtistItem, std::int64_t>>
collect_credited_artists(storage::Statement& statement);

} // namespace tarnwick::storage::rows
