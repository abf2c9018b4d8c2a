#include "storage/metadata/enrichment_picks.hpp"

namespace tarnwick::storage::metadata {

std::string_view provider_key(Provider provider) noexcept {
    switch (provider) {
    case Provider::LastFm:
        return "lastfm";
    case Provider::Deezer:
        return "deezer";
    case Provider::TheAudioDb:
        return "theaudiodb";
    }
    return "lastfm";
}

std::optional<Provider> provider_from_key(std::string_view key) noexcept {
    if (key == "lastfm") {
        return Provider::LastFm;
    }
    if (key == "deezer") {
        return Provider::Deezer;
    }
    if (key == "theaudiodb") {
        return Provider::TheAudioDb;
    }
    return std::nullopt;
}

namespace {

EnrichmentSource source_of(const MetadataArtistRow& row) {
    return EnrichmentSource{std::string(provider_key(row.provider)), row.fetched_at};
}

std::optional<EnrichedImage> pick_hash(const std::vector<MetadataArtistRow>& rows,
                                       std::optional<std::string> MetadataArtistRow::*field) {
    for (const auto& row : rows) {
        if (const auto& hash = row.*field) {
            return EnrichedImage{*hash, source_of(row)};
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<EnrichedBio> pick_bio(const std::vector<MetadataArtistRow>& rows) {
    for (const auto& row : rows) {
        if (row.bio_summary || row.bio_full) {
            return EnrichedBio{row.bio_summary, row.bio_full, source_of(row)};
        }
    }
    return std::nullopt;
}

std::optional<EnrichedImage> pick_image(const std::vector<MetadataArtistRow>& rows) {
    return pick_hash(rows, &MetadataArtistRow::image_hash);
}

std::optional<EnrichedImage> pick_fanart(const std::vector<MetadataArtistRow>& rows) {
    return pick_hash(rows, &MetadataArtistRow::fanart_hash);
}

} // namespace tarnwick::storage::metadata
