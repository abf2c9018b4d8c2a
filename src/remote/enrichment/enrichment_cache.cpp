#include "remote/enrichment/enrichment_cache.hpp"

#include <exception>
#include <string>

#include "core/names.hpp"
#include "remote/enrichment/enrichment_engine.hpp"
#include "storage/decode.hpp"
#include "storage/metadata/metadata_store.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"

namespace tarnwick::remote::enrichment {

namespace {

// The name's row of each provider this build knows, one key look-up each: the table's key
// begins with the provider, so the name alone would read every cached artist.
constexpr std::string_view kRowsSql =
    "SELECT provider, outcome, bio_summary, bio_full, image_hash, fanart_hash, fetched_at, "
    "expires_at FROM metadata_artist WHERE provider IN (?2, ?3, ?4) AND name_canonical = ?1";

constexpr storage::metadata::Provider kKnownProviders[] = {storage::metadata::Provider::LastFm,
                                                           storage::metadata::Provider::Deezer,
                                                           storage::metadata::Provider::TheAudioDb};

constexpr std::string_view kPortraitMissingSql =
    "SELECT EXISTS (SELECT 1 FROM artist WHERE canonical_name = ? AND artwork_hash IS NOT ?)";
constexpr std::string_view kFanartMissingSql =
    "SELECT EXISTS (SELECT 1 FROM artist WHERE canonical_name = ? AND fanart_hash IS NOT ?)";

std::vector<storage::metadata::MetadataArtistRow> read_rows(const storage::Database& db,
                                                            const std::string& name) {
    std::vector<storage::metadata::MetadataArtistRow> out;
    auto conn = db.acquire();
    auto stmt = conn->cached(kRowsSql);
    stmt.bind(1, name);
    int index = 2;
    for (const storage::metadata::Provider provider : kKnownProviders) {
        stmt.bind(index++, std::string(storage::metadata::provider_key(provider)));
    }
    for (storage::Row row : stmt.rows()) {
        const auto provider =
            storage::metadata::provider_from_key(storage::col_text(row, "provider"));
        const std::string outcome = storage::col_text(row, "outcome");
        storage::metadata::MetadataArtistRow decoded;
        if (outcome == "hit") {
            decoded.outcome = storage::metadata::MetadataOutcome::Hit;
        } else if (outcome == "miss") {
            decoded.outcome = storage::metadata::MetadataOutcome::Miss;
        } else {
            throw storage::DecodeError::decode("unknown enrichment outcome " + outcome);
        }
        decoded.bio_summary = storage::col_opt_text(row, "bio_summary");
        decoded.bio_full = storage::col_opt_text(row, "bio_full");
        decoded.image_hash = storage::col_opt_text(row, "image_hash");
        decoded.fanart_hash = storage::col_opt_text(row, "fanart_hash");
        decoded.fetched_at = storage::col_int(row, "fetched_at");
        decoded.expires_at = storage::col_int(row, "expires_at");
        if (!provider) {
            continue; // a provider this build does not know
        }
        decoded.provider = *provider;
        out.push_back(std::move(decoded));
    }
    return out;
}

// Gives every artist row of the name the hash when one of them shows another (or none).
template <class Set>
void link(const storage::Database& db, const std::string& name, const std::string& hash,
          std::string_view missing_sql, Set set,
          std::optional<std::chrono::steady_clock::time_point> deadline, std::string_view failure) {
    try {
        bool missing = false;
        {
            auto conn = db.acquire(deadline);
            auto stmt = conn->cached(missing_sql);
            stmt.bind(1, name).bind(2, hash);
            missing = stmt.scalar_int().value_or(0) != 0;
        }
        if (!missing) {
            return;
        }
        auto guard = storage::write_lock(db, deadline);
        auto tx = storage::begin_immediate(db);
        set(tx.connection(), name, hash, util::now_millis());
        tx.commit();
    } catch (const std::exception& e) {
        util::log_warn(cache_log_target, failure, {{"error", e.what()}});
    }
}

} // namespace

std::vector<storage::metadata::MetadataArtistRow>
cached_artist(const std::shared_ptr<MetadataProviders>& providers, std::string_view display_name,
              std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!providers) {
        return {};
    }
    const std::string name = core::scanner::canonical_name(display_name);
    if (name.empty()) {
        return {};
    }
    const std::vector<storage::metadata::MetadataArtistRow> rows = read_rows(providers->db, name);
    const std::int64_t now = util::now_millis();
    std::vector<storage::metadata::MetadataArtistRow> out;
    const auto& configured = providers->providers();
    for (std::size_t index = 0; index < configured.size(); ++index) {
        const storage::metadata::Provider provider = configured[index]->provider;
        const storage::metadata::MetadataArtistRow* found = nullptr;
        for (const auto& row : rows) {
            if (row.provider == provider) {
                found = &row;
                break;
            }
        }
        const bool fresh = found != nullptr && now < found->expires_at;
        if (!fresh) {
            // A refusal (cap reached, the same lookup under way) is silent: a later read asks.
            start_lookup(*providers, index, display_name, name);
        }
        if (found != nullptr) {
            out.push_back(*found);
        }
    }
    for (const auto& row : out) {
        if (row.image_hash) {
            link(
                providers->db, name, *row.image_hash, kPortraitMissingSql,
                [](storage::Connection& tx, const std::string& n, const std::string& h,
                   std::int64_t at) { storage::metadata::set_artist_artwork(tx, n, h, at); },
                deadline, "cached artist portrait could not be linked");
            break;
        }
    }
    for (const auto& row : out) {
        if (row.fanart_hash) {
            link(
                providers->db, name, *row.fanart_hash, kFanartMissingSql,
                [](storage::Connection& tx, const std::string& n, const std::string& h,
                   std::int64_t at) { storage::metadata::set_artist_fanart(tx, n, h, at); },
                deadline, "cached artist banner could not be linked");
            break;
        }
    }
    return out;
}

} // namespace tarnwick::remote::enrichment
