#pragma once

// The readers of Last.fm's artist replies (artist.getinfo, artist.getsimilar) and of
// TheAudioDB's artist search, on the JSON reader alone so the fuzz targets build them by
// themselves. Keys not listed are skipped; a listed key twice fails; an object may also come as
// an array of its field values in the order of its table; nothing may follow the value.
// Nothing means the reply does not parse.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider_helpers.hpp"

namespace tarnwick::remote::enrichment {

struct ArtistInfoReply {
    bool artist = false; // an artist object was given
    std::optional<std::string> summary;
    std::optional<std::string> content;
    std::optional<std::int64_t> error;
};

struct SimilarEntry {
    std::string name;
    std::optional<std::string> match;
};

struct SimilarReply {
    std::optional<std::vector<SimilarEntry>> artists; // nothing: no `similarartists`
    std::optional<std::int64_t> error;
};

std::optional<ArtistInfoReply> read_lastfm_artist_info(std::string_view body);
std::optional<SimilarReply> read_lastfm_similar(std::string_view body);

struct SearchReply {
    std::optional<std::vector<core::theaudiodb::TheAudioDbArtist>>
        artists; // nothing: absent or null
};

std::optional<SearchReply> read_theaudiodb_search(std::string_view body);

} // namespace tarnwick::remote::enrichment
