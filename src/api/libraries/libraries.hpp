#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "api/libraries/library_json.hpp"
#include "http/message.hpp"
#include "state/app_state.hpp"
#include "storage/rows/library_rows.hpp"
#include "util/uuid.hpp"

// The libraries endpoints: the caller's libraries, and registering a folder as a new library.
//
// Every handler runs in one frame: inputs decoded before the caller is known, the caller at the
// route's level, then the library found through the caller's membership (no membership reads as
// no library: 404, administrators included).
namespace tarnwick::api::libraries {

inline constexpr std::string_view log_target = "tarnwick_server::api::libraries";

// The most characters a library name may have once trimmed.
inline constexpr std::size_t max_name_chars = 160;

// GET /api/v2/libraries: the caller's libraries with its role in each.
http::Response list_libraries(const state::AppState& state, http::Request& request);
// POST /api/v2/libraries (administrators): 201 with the library and its first scan.
http::Response create_library(const state::AppState& state, http::Request& request);

// Registers `path` as a library named `name` (trimmed), owned by `owner`, and queues its first
// scan. Throws `http::ApiErrorException`: Validation (nothing written) for a folder that is
// missing, a link, not a directory or not nameable as UTF-8, or a name empty or too long once
// trimmed; Conflict (nothing written) when another library has the same canonical root;
// ServiceUnavailable (logged) when the writes fail, or when the scan cannot be queued (the
// library then stays). The write lock is waited for until `deadline`.
CreateLibraryResponse
create_library(const state::AppState& state, const util::Uuid& owner, std::string_view name,
               std::string_view path, storage::rows::LibraryVisibility visibility,
               std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

} // namespace tarnwick::api::libraries
