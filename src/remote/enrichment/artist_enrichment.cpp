#include "remote/enrichment/artist_enrichment.hpp"

#include <string>
#include <unordered_map>

#include "catalog/artists.hpp"
#include "catalog/read_support.hpp"
#include "core/names.hpp"
#include "remote/enrichment/enrichment_cache.hpp"
#include "storage/decode.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"

namespace tarnwick::remote::enrichment {

namespace {

constexpr std::string_view kNeighboursSql =
    "SELECT similar_name, similar_canonical, score FROM metadata_artist_similar WHERE "
    "provider = ? AND name_canonical = ? ORDER BY rank";

const std::string& candidates_sql() {
    static const std::string sql =
        std::string(catalog::kArtistProjection) +
        " AND ar.canonical_name IN (SELECT similar_canonical FROM metadata_artist_similar WHERE "
        "provider = ? AND name_canonical = ?) ORDER BY album_count DESC, ar.id";
    return sql;
}

constexpr std::string_view kBannerChosenSql =
    "SELECT EXISTS (SELECT 1 FROM artist_image_choice WHERE artist_id = ? AND kind = 'banner')";

storage::rows::EnrichmentSource source_of(const storage::metadata::MetadataArtistRow& row) {
    return storage::rows::EnrichmentSource{
        std::string(storage::metadata::provider_key(row.provider)), row.fetched_at};
}

storage::rows::EnrichmentSource source_of(const storage::metadata::EnrichmentSource& source) {
    return storage::rows::EnrichmentSource{source.provider, source.fetched_at};
}

std::optional<storage::rows::EnrichedImage>
image_of(const std::optional<storage::metadata::EnrichedImage>& picked) {
    if (!picked) {
        return std::nullopt;
    }
    return storage::rows::EnrichedImage{picked->artwork_hash, source_of(picked->source)};
}

} // namespace

std::optional<storage::rows::EnrichedSimilar>
similar_artists(const services::ServiceState& state,
                const std::vector<storage::metadata::MetadataArtistRow>& rows,
                std::string_view canonical_name, const util::Uuid& account, std::size_t limit) {
    if (limit == 0) {
        return std::nullopt;
    }
    return catalog::guarded([&]() -> std::optional<storage::rows::EnrichedSimilar> {
        for (const auto& row : rows) {
            if (row.outcome == storage::metadata::MetadataOutcome::Miss) {
                continue;
            }
            const std::string provider(storage::metadata::provider_key(row.provider));
            auto conn = state.db->acquire();
            std::vector<storage::rows::SimilarArtistRow> neighbours;
            {
                auto stmt = conn->cached(kNeighboursSql);
                stmt.bind(1, provider).bind(2, std::string(canonical_name));
                for (storage::Row r : stmt.rows()) {
                    neighbours.push_back(storage::rows::SimilarArtistRow::from_row(r));
                }
            }
            std::vector<std::pair<storage::rows::ArtistItem, std::int64_t>> candidates;
            {
                auto stmt = conn->cached(candidates_sql());
                stmt.bind(1, account.to_string()).bind(2, provider);
                stmt.bind(3, std::string(canonical_name));
                candidates = storage::rows::collect_credited_artists(stmt);
            }
            // The first artist of a name in the candidates' order stays: most albums, then id.
            std::unordered_map<std::string, std::size_t> index;
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                index.emplace(core::scanner::canonical_name(candidates[i].first.name), i);
            }
            storage::rows::EnrichedSimilar similar;
            for (const auto& neighbour : neighbours) {
                if (similar.artists.size() >= limit) {
                    break;
                }
                const auto found = index.find(neighbour.similar_canonical);
                if (found == index.end()) {
                    continue;
                }
                auto& [artist, albums] = candidates[found->second];
                similar.artists.push_back(storage::rows::ArtistSummary{std::move(artist), albums});
                index.erase(found);
            }
            if (!similar.artists.empty()) {
                similar.source = source_of(row);
                return similar;
            }
        }
        return std::nullopt;
    });
}

storage::rows::ArtistEnrichment enrichment_of_artist(const remote::RemoteState& state,
                                                     std::string_view name,
                                                     const util::Uuid& artist_id,
                                                     const util::Uuid& account,
                                                     std::size_t similar_limit, Deadline deadline) {
    storage::rows::ArtistEnrichment out;
    const auto providers = state.remote && state.remote->metadata_providers
                               ? state.remote->metadata_providers->get()
                               : nullptr;
    if (!providers) {
        out.state = storage::rows::EnrichmentState::Disabled;
        return out;
    }
    const auto rows =
        catalog::guarded([&] { return enrichment::cached_artist(providers, name, deadline); });
    const std::string canonical = core::scanner::canonical_name(name);
    out.similar = similar_artists(state, rows, canonical, account, similar_limit);
    if (const auto bio = storage::metadata::pick_bio(rows)) {
        out.bio = storage::rows::EnrichedBio{bio->summary, bio->full, source_of(bio->source)};
    }
    out.image = image_of(storage::metadata::pick_image(rows));
    const bool banner_chosen = catalog::guarded([&] {
        auto conn = state.db->acquire();
        auto stmt = conn->cached(kBannerChosenSql);
        stmt.bind(1, artist_id.to_string());
        return stmt.scalar_int().value_or(0) != 0;
    });
    if (!banner_chosen) {
        out.banner = image_of(storage::metadata::pick_fanart(rows));
    }
    const std::int64_t now = util::now_millis();
    std::size_t fresh = 0;
    for (const auto& row : rows) {
        fresh += row.expires_at > now ? 1 : 0;
    }
    if (out.bio || out.image || out.banner || out.similar) {
        out.state = storage::rows::EnrichmentState::Ready;
    } else if (fresh < providers->size()) {
        out.state = storage::rows::EnrichmentState::Pending;
    } else {
        out.state = storage::rows::EnrichmentState::None;
    }
    return out;
}

} // namespace tarnwick::remote::enrichment
