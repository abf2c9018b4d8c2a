// The podcast feed reader over any bytes, against a fixed feed address.
#include "remote/podcasts/podcast_feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto base = tarnwick::config::parse_url("https://feeds.example/show/feed.xml");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)tarnwick::remote::podcasts::parse_feed(bytes, base);
    (void)tarnwick::remote::podcasts::sniff_episode_audio(bytes.substr(0, 12));
    return 0;
}
