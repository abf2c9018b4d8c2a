#pragma once

#include <span>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "services/shares/shares.hpp"
#include "storage/rows/track_rows.hpp"

// The JSON form of shares: `url` only when the share has an address; every other member always.
// And the pieces of the public share page's payload, which is one value tree written with every
// object's members in byte order.
namespace tarnwick::api::shares {

void to_json(std::string& out, const services::shares::ShareResponse& share);
void write_list(std::string& out, std::span<const services::shares::ShareResponse> shares);

// An artist reference as a value: `id` and `name`, as its written form.
boost::json::value to_value(const storage::rows::ArtistRef& artist);

// The song as the catalogue writes it, read back as a value, without what a visitor without an
// account must not see: the owner's star, rating and play figures, the file's place and digest.
boost::json::object public_song_value(const storage::rows::SongItem& song);

} // namespace tarnwick::api::shares
