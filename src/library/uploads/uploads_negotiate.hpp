#pragma once

// Upload negotiation: a batch of offered files, each described by its fingerprint, size and
// extension, answered with one verdict per file before any byte moves.

#include "library/uploads/uploads_store.hpp"
#include "services/service_state.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/uuid.hpp"
#include "json/requests.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::library::uploads {

// The available tracks of a library (?1) that hold one of the offered contents (?2, a JSON
// array of full hashes): each content's track of the least id.
inline constexpr std::string_view present_by_content_sql =
    "SELECT full_hash, MIN(id) AS id FROM track WHERE library_id = ?1 AND is_available = 1 AND "
    "full_hash IN (SELECT value FROM json_each(?2)) GROUP BY full_hash";

// The offered fingerprint trimmed of Unicode white space and lower-cased: exactly 64 hexadecimal
// digits, or nothing.
std::optional<std::string> parse_declared_hash(std::string_view text);

// The offered extension trimmed, without leading dots, lower-cased: one the scanner indexes
// other than "wv" and "ape", or nothing.
std::optional<std::string> normalize_extension(std::string_view text);

// The verdicts in offer order. A malformed batch is Invalid with nothing read; then the expired
// sessions are swept, and the rest runs in one transaction under the write lock (both give up
// at the deadline). Errors: Invalid, NotFound, Forbidden, Unavailable, Database.
std::vector<storage::rows::UploadVerdict> negotiate(const services::ServiceState& state,
                                                    const util::Uuid& user_id,
                                                    const util::Uuid& library_id,
                                                    const std::vector<json::UploadOffer>& offers,
                                                    const Deadline& deadline = std::nullopt);

// The caller's standing for uploads in a library, from its member role: owners and managers
// pass, a listener is Forbidden, a text that is no role Invalid.
void require_uploader(std::string_view role);

} // namespace tarnwick::library::uploads
