#pragma once

// The Deezer artist search: one question (which artists match a name), its strict reading, and
// the choice of a preview picture. Pacing is the caller's (the Deezer client's rate gate).
//
//     enrichment::wait_turn(deezer.gate);
//     auto hits = search_deezer_artists(deezer, timeout, "Razav");

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/provider_helpers.hpp"
#include "remote/enrichment/providers.hpp"
#include "remote/http/image_fetch.hpp"

namespace tarnwick::remote::enrichment {

// Why a provider lookup failed.
struct PortraitLookupError {
    enum class Kind {
        TimedOut,
        Transport,
        Refused,
        Status,
        TooLarge,
        Unparsable,
        RateLimited,
        Image,
        Store
    };
    Kind kind = Kind::Transport;
    std::int64_t code = 0;    // Refused
    std::uint16_t status = 0; // Status
    http::ImageFetchError image{};
    std::string text() const;
};

// One listed artist (the core library's record: id, name, four pictures, counts).
using DeezerArtistHit = core::deezer::DeezerArtist;

// The text of a reply that is neither a page nor an error object.
inline constexpr std::string_view no_variant_text =
    "data did not match any variant of untagged enum DeezerReply";

// Reads a reply body: the page's `data` list as given, or Refused with the error object's code
// (0 without one), or Unparsable.
std::variant<std::vector<DeezerArtistHit>, enrichment::PortraitLookupError>
read_deezer_reply(std::string_view body);

// GET {base}/search/artist?q={name} within `timeout`, read under the 2 MiB ceiling.
std::variant<std::vector<DeezerArtistHit>, enrichment::PortraitLookupError>
search_deezer_artists(const enrichment::ProviderClient& deezer, std::chrono::nanoseconds timeout,
                      std::string_view name, const std::stop_token* stop = nullptr);

// The first usable of picture_xl, big, medium, small.
std::optional<std::string> best_picture(const DeezerArtistHit& hit);
// picture_big when usable, else `best_picture`.
std::optional<std::string> preview_picture(const DeezerArtistHit& hit);

} // namespace tarnwick::remote::enrichment
