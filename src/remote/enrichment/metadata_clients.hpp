#pragma once

// The Last.fm and TheAudioDB artist questions of the enrichment engine. Last.fm gives the
// biography and the similar artists (artist.getinfo, then artist.getsimilar, each after its own
// turn at the gate and under its own deadline); TheAudioDB's artist search gives the record whose
// fanart becomes the automatic banner. Keys travel in the address (Last.fm's in the query,
// TheAudioDB's in the path), so no address and no client error text leaves this module: a
// failure is a `PortraitLookupError` alone.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "remote/enrichment/deezer.hpp"
#include "remote/enrichment/metadata_replies.hpp"
#include "remote/enrichment/providers.hpp"

namespace tarnwick::remote::enrichment {

struct SimilarArtist {
    std::string name;
    std::string canonical;
    double score = 0.0;
};

struct StoredImage {
    std::string hash;
    std::string format;
    std::int64_t byte_size = 0;
};

struct ArtistAnswer {
    std::optional<std::string> bio_summary;
    std::optional<std::string> bio_full;
    std::vector<SimilarArtist> similar;
    std::optional<StoredImage> image;
    std::optional<StoredImage> fanart;

    // Nothing at all: the answer is cached as a miss.
    bool empty() const noexcept {
        return similar.empty() && !bio_summary && !bio_full && !image && !fanart;
    }
};

// Answered, or the reason the provider could not be used.
using LookupOutcome = std::variant<ArtistAnswer, PortraitLookupError>;

// Both Last.fm questions for the name; the biography is discarded when the second fails.
LookupOutcome lookup_lastfm(ProviderClient& lastfm, std::chrono::nanoseconds request_timeout,
                            std::string_view name, const std::stop_token& stop = {});

// `match` read as a 32-bit decimal number (inf, infinity and nan in any case accepted), widened;
// 0 when absent or unreadable.
double match_score(const std::optional<std::string>& match);

inline constexpr int lastfm_similar_limit = 50;

struct Biography {
    std::optional<std::string> summary;
    std::optional<std::string> full;
};

// Found (with the cleaned texts), not found (nothing), or a failure.
std::variant<std::optional<Biography>, enrichment::PortraitLookupError>
lastfm_artist_info(const enrichment::ProviderClient& lastfm, std::string_view name,
                   std::chrono::steady_clock::time_point deadline,
                   const std::stop_token* stop = nullptr);

// Last.fm's ranking (empty when it does not know the artist), or a failure.
std::variant<std::vector<SimilarEntry>, enrichment::PortraitLookupError>
lastfm_similar_artists(const enrichment::ProviderClient& lastfm, std::string_view name, int limit,
                       std::chrono::steady_clock::time_point deadline,
                       const std::stop_token* stop = nullptr);

// The query address of one call: `base` and the pairs, form-encoded.
std::string lastfm_call_address(std::string_view base,
                                const std::vector<std::pair<std::string, std::string>>& pairs);

// "{base}/{key}/search.php?s={name}".
std::string theaudiodb_search_address(const enrichment::ProviderClient& audiodb,
                                      std::string_view name);

// The chosen record (exact loose key first, else the first featuring one), nothing, or a
// failure.
std::variant<std::optional<core::theaudiodb::TheAudioDbArtist>, enrichment::PortraitLookupError>
search_theaudiodb_artist(const enrichment::ProviderClient& audiodb, std::string_view name,
                         std::chrono::steady_clock::time_point deadline,
                         const std::stop_token* stop = nullptr);

// The record of `records` for the name: exact loose key, else the first featuring extension.
std::optional<core::theaudiodb::TheAudioDbArtist>
choose_theaudiodb_artist(const std::vector<core::theaudiodb::TheAudioDbArtist>& records,
                         std::string_view name);

} // namespace tarnwick::remote::enrichment
