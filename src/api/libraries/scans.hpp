#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "state/app_state.hpp"
#include "storage/rows/library_rows.hpp"

// Scan requests, a scan's state and its live progress as server-sent events. Owners and
// managers ask for scans; any member of the scanned library reads and follows them; everyone
// else is answered as if the library or scan did not exist.
namespace tarnwick::api::libraries {

// The quiet after which an event stream writes a keep-alive comment.
inline constexpr std::chrono::seconds keep_alive_interval{15};

// POST /api/v2/libraries/{library_id}/scans: 202 with the queued scan's id. With `full=true`
// (the library's owners and managers, and administrators) the scan reads every file again.
http::Response start_scan(const state::AppState& state, http::Request& request);
// GET /api/v2/libraries/{library_id}/scans: the library's scans, newest first, each with the
// first files it could not use; for the library's owners and managers, and administrators.
http::Response list_scans(const state::AppState& state, http::Request& request);
// GET /api/v2/scans/{scan_id}: the scan's row.
http::Response scan_status(const state::AppState& state, http::Request& request);
// GET /api/v2/scans/{scan_id}/events: a "snapshot" event with the row, then a "progress" event
// per record the running scan publishes, and the end of the body when the scan ends.
http::Response scan_events(const state::AppState& state, http::Request& request);

// One server-sent event: `event: <name>`, `data: <the record's JSON>`, an empty line.
std::string scan_event(std::string_view name, const storage::rows::ScanJobRecord& record);

} // namespace tarnwick::api::libraries
