#pragma once

// The enrichment engine: one lookup asks one provider about one artist name (Last.fm the
// biography and neighbours, Deezer the portrait, TheAudioDB the fanart), downloads the image it
// points at into the artwork store, and caches the answer in one transaction that also gives
// the new portrait or fanart to every artist row of the name. Lookups run on the provider's
// lane (enrichment_lanes.hpp); an unreachable provider caches nothing.
//
//     enrichment::attach_engine(providers);                    // boot
//     tasks.start("artist lookups", [lanes = providers->lanes](std::stop_token stop) {
//         lanes->run(stop);
//     });

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

#include "remote/enrichment/metadata_clients.hpp"
#include "remote/enrichment/providers.hpp"

namespace tarnwick::remote::enrichment {

inline constexpr std::string_view engine_log_target = "tarnwick_server::remote::enrichment::engine";

// Gives the handle its lanes, one per configured provider, whose lookups are `lookup_artist`.
void attach_engine(const std::shared_ptr<MetadataProviders>& providers);

// Starts a lookup of the provider at `index` for the name, or silently does nothing (64 queued
// or running, the same provider and name under way, or no lanes).
void start_lookup(const MetadataProviders& providers, std::size_t index,
                  std::string_view display_name, std::string_view canonical_name);

// One lookup: the provider's answer, then its caching (or the "unreached" warning). Nothing is
// cached once `stop` is requested.
void lookup_artist(MetadataProviders& providers, std::size_t index, std::string_view display_name,
                   std::string_view canonical_name, const std::stop_token& stop = {});

// The provider's answer alone.
LookupOutcome ask_provider(MetadataProviders& providers, std::size_t index,
                           std::string_view display_name, const std::stop_token& stop = {});
// The same with the client given (its provider decides the question).
LookupOutcome ask_client(MetadataProviders& providers, ProviderClient& client,
                         std::string_view display_name, const std::stop_token& stop = {});

// Writes an answer as the provider's row of the name (hit or miss), with its neighbours and the
// image links, in one transaction under the write lock. Throws `storage::Error`.
void cache_answer(const storage::Database& db, storage::metadata::Provider provider,
                  std::string_view canonical_name, const ArtistAnswer& answer, std::int64_t now,
                  std::int64_t hit_ttl_ms, std::int64_t miss_ttl_ms);

} // namespace tarnwick::remote::enrichment
