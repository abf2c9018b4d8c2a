#pragma once

#include <optional>
#include <string>

#include "library/library_lifecycle.hpp"
#include "services/library_events.hpp"
#include "storage/rows/library_rows.hpp"

// The JSON forms of the library administration answers: a library's settings, the outcome of an
// edit, and a page of the library's change feed.
namespace tarnwick::api_json {

void to_json(std::string& out, const LibrarySettings& settings);
void to_json(std::string& out, const library_lifecycle::LibraryUpdated& updated);
// `origin_device_id` is left out when the event names no device.
void to_json(std::string& out, const library_events::LibraryEvent& event);
void to_json(std::string& out, const library_events::LibraryEventPage& page);

} // namespace tarnwick::api_json
