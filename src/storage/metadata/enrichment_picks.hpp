#pragma once

// The field-by-field merge of the metadata providers' cached answers about one artist: for the
// biography, the portrait and the banner, the first provider row (in the operator's order) that
// has the field wins, and the field's source is that row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::storage::metadata {

// The metadata services; the remote clients of them (remote/providers.hpp) use this one enum.
enum class Provider : std::uint8_t { LastFm = 0, Deezer = 1, TheAudioDb = 2 };

// The provider's key word: "lastfm", "deezer" or "theaudiodb".
std::string_view provider_key(Provider provider) noexcept;
std::optional<Provider> provider_from_key(std::string_view key) noexcept;

enum class MetadataOutcome { Hit, Miss };

// A provider's cached answer about an artist name (table `metadata_artist`).
struct MetadataArtistRow {
    Provider provider = Provider::LastFm;
    MetadataOutcome outcome = MetadataOutcome::Hit;
    std::optional<std::string> bio_summary;
    std::optional<std::string> bio_full;
    std::optional<std::string> image_hash;
    std::optional<std::string> fanart_hash;
    std::int64_t fetched_at = 0;
    std::int64_t expires_at = 0;
};

struct EnrichmentSource {
    std::string provider;
    std::int64_t fetched_at = 0;
    friend bool operator==(const EnrichmentSource&, const EnrichmentSource&) = default;
};

struct EnrichedBio {
    std::optional<std::string> summary;
    std::optional<std::string> full;
    EnrichmentSource source;
    friend bool operator==(const EnrichedBio&, const EnrichedBio&) = default;
};

struct EnrichedImage {
    std::string artwork_hash;
    EnrichmentSource source;
    friend bool operator==(const EnrichedImage&, const EnrichedImage&) = default;
};

// Present but empty texts count as present in all three.
std::optional<EnrichedBio> pick_bio(const std::vector<MetadataArtistRow>& rows);
std::optional<EnrichedImage> pick_image(const std::vector<MetadataArtistRow>& rows);
std::optional<EnrichedImage> pick_fanart(const std::vector<MetadataArtistRow>& rows);

} // namespace tarnwick::storage::metadata
