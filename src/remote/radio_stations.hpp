#pragma once

// Internet radio stations: the check every station address passes on the way in, and the hourly
// budget of station-image fetches per account. The server never fetches a station's stream
// address; only its image, through the remote-artwork road, after the budget admits it.
//
//     const std::string stream = radio::validate_http_url(body.stream_url); // or Invalid
//     if (radio::allow_artwork_fetch(budget, account, clock::now_millis())) { fetch the image }

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/artwork_fetch_budget.hpp"
#include "util/uuid.hpp"

namespace tarnwick::radio {

inline constexpr std::size_t max_address_chars = 2048;
inline constexpr std::uint32_t fetches_per_window = 10;
inline constexpr std::int64_t window_ms = 3600000;

// The address trimmed (Unicode white space), 1 to 2048 characters, an absolute URL whose scheme
// is http or https in any case: the trimmed text as typed. ServiceError Invalid otherwise.
std::string validate_http_url(std::string_view text);

// Nothing for an absent, empty or blank field; otherwise `validate_http_url`.
std::optional<std::string> validate_optional_url(const std::optional<std::string>& text);

// Admits one station-image fetch of the account and counts it, or refuses and counts nothing:
// at most 10 in a fixed window of an hour from its first admitted fetch; a clock that went back
// stays inside the window. The shard stays locked for the whole step.
bool allow_artwork_fetch(services::ArtworkFetchBudget& budget, const util::Uuid& account,
                         std::int64_t now_ms);

} // namespace tarnwick::radio
