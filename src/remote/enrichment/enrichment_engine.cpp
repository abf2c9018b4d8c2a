#include "remote/enrichment/enrichment_engine.hpp"

#include <exception>
#include <limits>
#include <string>

#include "core/names.hpp"
#include "remote/enrichment/deezer.hpp"
#include "remote/http/image_fetch.hpp"
#include "services/artwork/artist_images.hpp"
#include "storage/decode.hpp"
#include "storage/metadata/metadata_store.hpp"
#include "util/clock.hpp"
#include "util/logging.hpp"
#include "util/saturating.hpp"

namespace tarnwick::remote::enrichment {

namespace {

constexpr std::string_view kPreviousFanartSql =
    "SELECT fanart_hash FROM metadata_artist WHERE provider = ? AND name_canonical = ?";

constexpr std::string_view kUpsertSql =
    "INSERT INTO metadata_artist (provider, name_canonical, outcome, bio_summary, bio_full, "
    "image_hash, fanart_hash, fetched_at, expires_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON "
    "CONFLICT (provider, name_canonical) DO UPDATE SET outcome = excluded.outcome, bio_summary = "
    "excluded.bio_summary, bio_full = excluded.bio_full, image_hash = excluded.image_hash, "
    "fanart_hash = excluded.fanart_hash, fetched_at = excluded.fetched_at, expires_at = "
    "excluded.expires_at";

constexpr std::string_view kClearFanartSql =
    "UPDATE artist SET fanart_hash = NULL, updated_at = ? WHERE canonical_name = ? AND "
    "fanart_hash = ? RETURNING id, library_id";

constexpr std::string_view kDeleteSimilarSql =
    "DELETE FROM metadata_artist_similar WHERE provider = ? AND name_canonical = ?";

constexpr std::string_view kInsertSimilarSql =
    "INSERT INTO metadata_artist_similar (provider, name_canonical, rank, similar_name, "
    "similar_canonical, score) VALUES (?, ?, ?, ?, ?, ?)";

PortraitLookupError image_failure(const http::ImageFetchError& image) {
    PortraitLookupError error;
    error.kind = PortraitLookupError::Kind::Image;
    error.image = image;
    return error;
}

PortraitLookupError store_failure() {
    PortraitLookupError error;
    error.kind = PortraitLookupError::Kind::Store;
    return error;
}

bool unreached(const http::ImageFetchError& error) {
    return error.kind == http::ImageFetchError::Kind::Unreached ||
           error.kind == http::ImageFetchError::Kind::Status;
}

// The fetched image written to the store, or the Store failure.
std::variant<StoredImage, PortraitLookupError> stored(const MetadataProviders& providers,
                                                      const http::FetchedImage& image) {
    try {
        services::artwork::store_image(providers.artwork_dir, image);
    } catch (const std::exception&) {
        return store_failure();
    }
    return StoredImage{image.hash, image.extension, static_cast<std::int64_t>(image.bytes.size())};
}

// The record whose name is the artist's (loose key), else the first featuring extension.
template <class Records, class NameOf>
auto choose(const Records& records, std::string_view name, NameOf name_of) -> const
    typename Records::value_type* {
    const std::string key = core::matching::loose_key(name);
    if (key.empty()) {
        return nullptr;
    }
    const typename Records::value_type* fallback = nullptr;
    for (const auto& record : records) {
        const std::string other = core::matching::loose_key(name_of(record));
        if (other == key) {
            return &record;
        }
        if (fallback == nullptr && core::matching::extends_with_featuring(key, other)) {
            fallback = &record;
        }
    }
    return fallback;
}

LookupOutcome ask_deezer(MetadataProviders& providers, ProviderClient& deezer,
                         std::string_view name, const std::stop_token& stop) {
    if (!http::wait_turn(deezer.gate, stop)) {
        return PortraitLookupError{};
    }
    auto found = search_deezer_artists(deezer, providers.request_timeout, name, &stop);
    if (auto* error = std::get_if<PortraitLookupError>(&found)) {
        return *error;
    }
    const auto& hits = std::get<std::vector<DeezerArtistHit>>(found);
    const auto* hit = choose(hits, name, [](const auto& h) { return std::string_view(h.name); });
    if (hit == nullptr) {
        return ArtistAnswer{};
    }
    const auto picture = best_picture(*hit);
    if (!picture) {
        return ArtistAnswer{};
    }
    auto image =
        http::fetch_image(providers.request_timeout, *picture, deezer.image_hosts, {}, &stop);
    if (auto* refused = std::get_if<http::ImageFetchError>(&image)) {
        if (unreached(*refused)) {
            return image_failure(*refused);
        }
        util::log_warn(engine_log_target, "artist portrait refused; cached as a miss",
                       {{"provider", "deezer"}, {"verdict", refused->text()}});
        return ArtistAnswer{};
    }
    auto kept = stored(providers, std::get<http::FetchedImage>(image));
    if (auto* error = std::get_if<PortraitLookupError>(&kept)) {
        return *error;
    }
    ArtistAnswer answer;
    answer.image = std::get<StoredImage>(std::move(kept));
    return answer;
}

LookupOutcome ask_theaudiodb(MetadataProviders& providers, ProviderClient& audiodb,
                             std::string_view name, const std::stop_token& stop) {
    if (!http::wait_turn(audiodb.gate, stop)) {
        return PortraitLookupError{};
    }
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(providers.request_timeout);
    auto found = search_theaudiodb_artist(audiodb, name, deadline, &stop);
    if (auto* error = std::get_if<PortraitLookupError>(&found)) {
        return *error;
    }
    const auto& record = std::get<std::optional<core::theaudiodb::TheAudioDbArtist>>(found);
    if (!record) {
        return ArtistAnswer{};
    }
    for (const std::string& address : core::theaudiodb::artist_image(*record)) {
        if (!http::wait_turn(audiodb.gate, stop)) {
            return PortraitLookupError{};
        }
        auto image = http::fetch_image(providers.request_timeout, address, audiodb.image_hosts, {},
                                       &stop, deadline);
        if (auto* refused = std::get_if<http::ImageFetchError>(&image)) {
            if (unreached(*refused)) {
                return image_failure(*refused);
            }
            util::log_debug(engine_log_target, "artist fanart refused; trying the next",
                            {{"provider", "theaudiodb"}, {"verdict", refused->text()}});
            continue;
        }
        auto kept = stored(providers, std::get<http::FetchedImage>(image));
        if (auto* error = std::get_if<PortraitLookupError>(&kept)) {
            return *error;
        }
        ArtistAnswer answer;
        answer.fanart = std::get<StoredImage>(std::move(kept));
        return answer;
    }
    return ArtistAnswer{};
}

using util::saturating_add;

void insert_artwork(storage::Connection& tx, const StoredImage& image, std::string_view source,
                    std::int64_t now) {
    auto stmt = tx.cached(
        "INSERT INTO artwork (hash, format, source, byte_size, created_at) VALUES (?, ?, ?, ?, "
        "?) ON CONFLICT (hash) DO NOTHING");
    stmt.bind(1, image.hash).bind(2, image.format).bind(3, source);
    stmt.bind(4, image.byte_size).bind(5, now);
    stmt.run();
}

} // namespace

void cache_answer(const storage::Database& db, storage::metadata::Provider provider,
                  std::string_view canonical_name, const ArtistAnswer& answer, std::int64_t now,
                  std::int64_t hit_ttl_ms, std::int64_t miss_ttl_ms) {
    const bool hit = !answer.empty();
    const std::string provider_name(storage::metadata::provider_key(provider));
    const std::string name(canonical_name);
    auto guard = storage::write_lock(db);
    auto tx = storage::begin_immediate(db);
    std::optional<std::string> previous_fanart;
    {
        auto stmt = tx->cached(kPreviousFanartSql);
        stmt.bind(1, provider_name).bind(2, name);
        previous_fanart = stmt.scalar_text();
    }
    if (answer.image) {
        insert_artwork(*tx, *answer.image, provider_name, now);
    }
    if (answer.fanart) {
        insert_artwork(*tx, *answer.fanart, provider_name, now);
    }
    {
        auto stmt = tx->cached(kUpsertSql);
        stmt.bind(1, provider_name).bind(2, name).bind(3, hit ? "hit" : "miss");
        stmt.bind(4, answer.bio_summary).bind(5, answer.bio_full);
        stmt.bind(6, answer.image ? std::optional(answer.image->hash) : std::nullopt);
        stmt.bind(7, answer.fanart ? std::optional(answer.fanart->hash) : std::nullopt);
        stmt.bind(8, now).bind(9, saturating_add(now, hit ? hit_ttl_ms : miss_ttl_ms));
        stmt.run();
    }
    if (answer.image) {
        storage::metadata::set_artist_artwork(*tx, name, answer.image->hash, now);
    }
    if (answer.fanart) {
        storage::metadata::set_artist_fanart(*tx, name, answer.fanart->hash, now);
    } else if (previous_fanart) {
        std::vector<std::pair<std::string, std::string>> cleared;
        auto stmt = tx->cached(kClearFanartSql);
        stmt.bind(1, now).bind(2, name).bind(3, *previous_fanart);
        for (storage::Row row : stmt.rows()) {
            cleared.emplace_back(storage::col_text(row, "id"),
                                 storage::col_text(row, "library_id"));
        }
        storage::metadata::record_artist_events(*tx, cleared, now);
    }
    {
        auto stmt = tx->cached(kDeleteSimilarSql);
        stmt.bind(1, provider_name).bind(2, name);
        stmt.run();
    }
    std::int64_t rank = 0;
    for (const auto& similar : answer.similar) {
        auto stmt = tx->cached(kInsertSimilarSql);
        stmt.bind(1, provider_name).bind(2, name).bind(3, rank++);
        stmt.bind(4, similar.name).bind(5, similar.canonical).bind(6, similar.score);
        stmt.run();
    }
    tx.commit();
}

LookupOutcome ask_provider(MetadataProviders& providers, std::size_t index,
                           std::string_view display_name, const std::stop_token& stop) {
    return ask_client(providers, *providers.providers().at(index), display_name, stop);
}

LookupOutcome ask_client(MetadataProviders& providers, ProviderClient& client,
                         std::string_view display_name, const std::stop_token& stop) {
    switch (client.provider) {
    case storage::metadata::Provider::LastFm:
        return lookup_lastfm(client, providers.request_timeout, display_name, stop);
    case storage::metadata::Provider::Deezer:
        return ask_deezer(providers, client, display_name, stop);
    case storage::metadata::Provider::TheAudioDb:
        return ask_theaudiodb(providers, client, display_name, stop);
    }
    return PortraitLookupError{};
}

void lookup_artist(MetadataProviders& providers, std::size_t index, std::string_view display_name,
                   std::string_view canonical_name, const std::stop_token& stop) {
    const storage::metadata::Provider provider = providers.providers().at(index)->provider;
    const std::string provider_name(storage::metadata::provider_key(provider));
    LookupOutcome outcome = ask_provider(providers, index, display_name, stop);
    if (stop.stop_requested()) {
        return; // cut by the stop: nothing is cached
    }
    if (auto* error = std::get_if<PortraitLookupError>(&outcome)) {
        util::log_warn(engine_log_target, "artist lookup unreached; nothing cached",
                       {{"provider", provider_name}, {"verdict", error->text()}});
        return;
    }
    const auto& answer = std::get<ArtistAnswer>(outcome);
    try {
        cache_answer(providers.db, provider, canonical_name, answer, util::now_millis(),
                     providers.hit_ttl_ms, providers.miss_ttl_ms);
    } catch (const std::exception& e) {
        util::log_warn(engine_log_target, "artist lookup answered but could not be cached",
                       {{"provider", provider_name}, {"error", e.what()}});
        return;
    }
    util::log_debug(engine_log_target, "artist lookup cached",
                    {{"provider", provider_name}, {"outcome", answer.empty() ? "miss" : "hit"}});
}

void attach_engine(const std::shared_ptr<MetadataProviders>& providers) {
    if (!providers) {
        return;
    }
    // The lanes live in the handle; they reach it back without owning it.
    std::weak_ptr<MetadataProviders> weak = providers;
    providers->lanes = std::make_shared<LookupLanes>(
        providers->size(), [weak](const LookupJob& job, const std::stop_token& stop) {
            if (auto handle = weak.lock()) {
                lookup_artist(*handle, job.provider_index, job.display_name, job.canonical_name,
                              stop);
            }
        });
}

void start_lookup(const MetadataProviders& providers, std::size_t index,
                  std::string_view display_name, std::string_view canonical_name) {
    if (providers.lanes) {
        providers.lanes->start(
            LookupJob{index, std::string(display_name), std::string(canonical_name)});
    }
}

} // namespace tarnwick::remote::enrichment
