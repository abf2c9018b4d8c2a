#pragma once

// Internet radio stations, one list per account: the check every station address passes on the
// way in, the hourly budget of station-image fetches per account, and the station services.
// The server never fetches a station's stream address: it stores it and hands it to the
// account's own players, which may refuse it on their own terms. That is the feature's whole
// answer to being made to fetch arbitrary addresses. Only the station's image is fetched,
// through the remote-artwork road (public addresses only, pinned, redirects checked), after the
// budget admits it.
//
//     const std::string stream = radio::validate_http_url(body.stream_url); // or Invalid
//     if (radio::allow_artwork_fetch(budget, account, util::now_millis())) { fetch the image }
//     auto station = radio::update_station(state, me, id, {name, stream, home, image});

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "remote/http/image_fetch.hpp"
#include "services/artwork/artwork_fetch_budget.hpp"
#include "services/service_state.hpp"
#include "storage/rows/radio_rows.hpp"
#include "util/uuid.hpp"
#include "json/requests.hpp"

namespace tarnwick::remote::radio {

inline constexpr std::size_t max_address_chars = 2048;
inline constexpr std::uint32_t fetches_per_window = 10;
inline constexpr std::int64_t window_ms = 3600000;
inline constexpr std::size_t max_name_chars = 200;
inline constexpr std::int64_t max_stations = 500;
inline constexpr std::string_view log_target = "tarnwick_server::services::radio";

// The address trimmed (Unicode white space), 1 to 2048 characters, an absolute URL whose scheme
// is http or https in any case: the trimmed text as typed. ServiceError Invalid otherwise.
std::string validate_http_url(std::string_view text);

// Nothing for an absent, empty or blank field; otherwise `validate_http_url`.
std::optional<std::string> validate_optional_url(const std::optional<std::string>& text);

// Admits one station-image fetch of the account and counts it, or refuses and counts nothing:
// at most 10 in a fixed window of an hour from its first admitted fetch; a clock that went back
// stays inside the window. The shard stays locked for the whole step.
bool allow_artwork_fetch(services::artwork::ArtworkFetchBudget& budget, const util::Uuid& account,
                         std::int64_t now_ms);

// What a save carries. `image_url`: absent keeps the stored image and its artwork, null (or a
// blank text) clears both, a text replaces the address.
struct StationInput {
    std::string name;
    std::string stream_url;
    std::optional<std::string> homepage_url; // absent or blank clears it
    json::PatchValue<std::string> image_url;
};

// Test seam of the image fetch.
struct ImageSeams {
    http::Resolver resolve; // empty: the system's
};

// The account's station. NotFound (also for another account's), Database.
storage::rows::RadioStation get_station(const storage::Database& db, const util::Uuid& account,
                                        const util::Uuid& station_id);

// The account's stations by name without regard to case, then id. Database (also when one row
// does not decode: nothing partial is answered).
std::vector<storage::rows::RadioStation> list_stations(const storage::Database& db,
                                                       const util::Uuid& account);

// Stores a new station (the account's 501st is Conflict, counted in the insert's transaction),
// fetches its image when it has one, and answers it as stored. Invalid, Conflict, Database.
storage::rows::RadioStation create_station(const services::ServiceState& state,
                                           const util::Uuid& account, const StationInput& input,
                                           const ImageSeams& seams = {});

// Replaces the station's fields; the stored artwork stays only while the image address stays
// byte for byte. A given image address is fetched after the commit unless its artwork is still
// stored. Answers the station read back. Invalid, NotFound (nothing written), Database (also
// when recording a fetched image fails after the update was committed).
storage::rows::RadioStation update_station(const services::ServiceState& state,
                                           const util::Uuid& account, const util::Uuid& station_id,
                                           const StationInput& input, const ImageSeams& seams = {});

// NotFound when the account has no such station.
void delete_station(const storage::Database& db, const util::Uuid& account,
                    const util::Uuid& station_id);

// The artwork hash stays only when the new address equals the stored one byte for byte.
std::optional<std::string> keep_artwork_if_same(const std::optional<std::string>& stored_url,
                                                const std::optional<std::string>& stored_hash,
                                                const std::optional<std::string>& new_url);

// Fetches the station's image into the artwork store when remote artwork is on and the budget
// admits it, and records it while the station still carries that address. A refused or failed
// fetch is logged and changes nothing; a failure to record it is Database.
void fetch_station_image(const services::ServiceState& state, const util::Uuid& account,
                         const util::Uuid& station_id, const std::string& image_url,
                         const ImageSeams& seams = {});

} // namespace tarnwick::remote::radio
