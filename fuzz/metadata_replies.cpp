// The Last.fm artist replies (artist.getinfo, artist.getsimilar) and TheAudioDB's artist
// search, each reader given the same bytes.
#include "remote/enrichment/metadata_replies.hpp"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    (void)tarnwick::remote::enrichment::read_lastfm_artist_info(body);
    (void)tarnwick::remote::enrichment::read_lastfm_similar(body);
    (void)tarnwick::remote::enrichment::read_theaudiodb_search(body);
    return 0;
}
