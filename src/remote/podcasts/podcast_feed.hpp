#pragma once

// Reading a fetched podcast feed (RSS 2.0, RSS 1.0 or Atom, in any declared character set) into
// a channel description and its episodes, and naming a downloaded episode's container from its
// first bytes. Both are pure: no input, output or shared state.
// The XML and the sniffing are in podcast_feed.cpp, the character sets in
// podcast_feed_charsets.cpp, the dates and durations in podcast_feed_dates.cpp.
//
//     auto feed = parse_feed(body, feed_address);
//     if (!feed) { store_error("invalid_feed"); }
//     else { for (const auto& episode : feed->episodes) { ... } }

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_urls.hpp"

namespace tarnwick::remote::podcasts {

struct ParsedEpisode {
    std::string guid; // the feed's id (2048 characters at most), else the enclosure address
    std::string title;
    std::optional<std::string> description;
    std::optional<std::int64_t> published_at; // Unix ms, UTC
    std::optional<std::int64_t> duration_ms;  // below 100 hours
    std::string enclosure_url;                // absolute http or https
    std::optional<std::string> enclosure_type;
    std::optional<std::int64_t> enclosure_length; // above 0
    friend bool operator==(const ParsedEpisode&, const ParsedEpisode&) = default;
};

struct ParsedFeed {
    std::string title; // "Untitled" when the feed gives none
    std::optional<std::string> description;
    std::optional<std::string> site_url;
    std::optional<std::string> image_url;
    std::vector<ParsedEpisode> episodes; // at most 500, newest first, distinct guids
    friend bool operator==(const ParsedFeed&, const ParsedFeed&) = default;
};

inline constexpr std::size_t max_feed_episodes = 500;
inline constexpr std::size_t max_feed_nodes = 1000000;

// The feed, or nothing when the document is unreadable (bad bytes for its character set, not
// XML, an internal DTD subset, too many nodes, an unknown root, an RSS root without a channel).
// `base` is the channel's own feed address: relative links are resolved against it.
std::optional<ParsedFeed> parse_feed(std::string_view bytes, const config::Url& base);

struct SniffedAudio {
    std::string_view suffix;     // "mp3", "m4a", "ogg", "flac", "wav", "aac"
    std::string_view media_type; // "audio/mpeg", ...
};

// The container of a downloaded episode from its first twelve bytes, or nothing.
std::optional<SniffedAudio> sniff_episode_audio(std::string_view first_bytes);

// The document decoded to UTF-8 by its byte-order mark, else its declared "encoding=" label
// (WHATWG names), else as UTF-8; nothing when any byte sequence is malformed in that encoding.
std::optional<std::string> decode_feed_text(std::string_view bytes);

// Internals the reader is built from, open for their tests.
std::optional<std::int64_t> feed_date(std::string_view text);
std::optional<std::int64_t> parse_duration(std::string_view text);

} // namespace tarnwick::remote::podcasts
