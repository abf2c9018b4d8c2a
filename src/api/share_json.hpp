#pragma once

#include <span>
#include <string>

#include "services/shares.hpp"

// The JSON form of shares: `url` only when the share has an address; every other member always.
namespace tarnwick::api_json {

void to_json(std::string& out, const shares::ShareResponse& share);
void write_list(std::string& out, std::span<const shares::ShareResponse> shares);

} // namespace tarnwick::api_json
