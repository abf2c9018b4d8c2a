#pragma once

// An account's shares as their owner reads them back, and their answer form. A stored share
// keeps only its token's digest, so a share read back has no token and its answer no address.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/database.hpp"
#include "storage/rows/share_rows.hpp"
#include "util/uuid.hpp"

namespace tarnwick::services {
struct AppState;
}

namespace tarnwick::shares {

struct ShareResponse {
    util::Uuid id;
    std::optional<std::string> url; // left out of the JSON when absent
    std::optional<std::string> description;
    std::optional<std::int64_t> expires_at;
    std::int64_t created_at = 0;
    std::int64_t visit_count = 0;
    std::optional<std::int64_t> max_visits;
    std::vector<util::Uuid> track_ids;
};

// The owner's shares, newest first, each with its tracks as the owner sees them, in position
// order. On the caller's connection. Throws `database::Error`.
std::vector<ShareRecord> load_shares(database::Connection& conn, const util::Uuid& owner);

// The answer form. The address is "/share/" and the token, after `TARNWICK_PUBLIC_URL` when one
// is configured; none without a token, nor for a request through the ingress listener when no
// public address is configured. Cannot fail.
ShareResponse share_url(const services::AppState& state, bool through_ingress, ShareRecord record);

} // namespace tarnwick::shares
