#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

typedef void CURL;

// What the enrichment engine needs to read metadata providers' answers: size-capped bodies,
// picture choices and tidied biographies.
namespace tarnwick::core::metadata {

// The cap every provider request passes.
inline constexpr std::uint64_t provider_body_cap = 2097152;

struct BodyTooLarge {
    std::uint64_t cap;
};
struct TransportError {
    int code; // CURLcode
    std::string message;
};
struct BodyRead {
    long status = 0;
    std::string body;
};
using BodyResult = std::variant<BodyRead, BodyTooLarge, TransportError>;

// Performs the prepared transfer and reads the whole body, refusing at once when the response
// announces a length above `cap` and as soon as the bytes received would pass it otherwise. The
// handle's write and header callbacks are taken over for the call.
BodyResult read_body_capped(CURL* handle, std::uint64_t cap);

std::string tidy_biography(std::string_view text);
std::string biography_summary(std::string_view text);

} // namespace tarnwick::core::metadata

namespace tarnwick::core::deezer {

struct DeezerArtist {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> picture_small;
    std::optional<std::string> picture_medium;
    std::optional<std::string> picture_big;
    std::optional<std::string> picture_xl;
    std::optional<std::int64_t> nb_album;
    std::optional<std::int64_t> nb_fan;
};

// False for Deezer's placeholder picture paths.
bool picture_usable(std::string_view url);
std::optional<std::string> artist_picture(const DeezerArtist& artist);

} // namespace tarnwick::core::deezer

namespace tarnwick::core::theaudiodb {

struct TheAudioDbArtist {
    std::optional<std::string> strArtist;
    std::optional<std::string> strBiography;
    std::optional<std::string> strBiographyFR;
    std::optional<std::string> strBiographyDE;
    std::optional<std::string> strBiographyES;
    std::optional<std::string> strBiographyIT;
    std::optional<std::string> strBiographyPT;
    std::optional<std::string> strBiographyNL;
    std::optional<std::string> strBiographyRU;
    std::optional<std::string> strBiographyJP;
    std::optional<std::string> strBiographyCN;
    std::optional<std::string> strArtistFanart;
    std::optional<std::string> strArtistFanart2;
    std::optional<std::string> strArtistFanart3;
    std::optional<std::string> strArtistFanart4;
};

std::vector<std::string> artist_image(const TheAudioDbArtist& artist);
std::optional<std::string> biography_for_language(const TheAudioDbArtist& artist,
                                                  std::string_view language);

} // namespace tarnwick::core::theaudiodb

namespace tarnwick::core::lastfm {

struct LastFmImage {
    std::string url; // "#text"
    std::string size;
};

// Removes anchors with their text, then every other tag, and collapses white space. Character
// references stay as they are.
std::string strip_tags(std::string_view text);
std::optional<std::string> best_image(const std::vector<LastFmImage>& images);

} // namespace tarnwick::core::lastfm
