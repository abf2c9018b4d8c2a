#pragma once

#include <optional>
#include <string>

#include "library/lifecycle/library_deletion.hpp"
#include "library/lifecycle/library_lifecycle.hpp"
#include "library/lifecycle/library_purge.hpp"
#include "services/library/library_events.hpp"
#include "services/library/library_tree.hpp"
#include "storage/rows/library_rows.hpp"

// The JSON forms of the library administration answers: a library's settings, the outcome of an
// edit, and a page of the library's change feed.
namespace tarnwick::api::libraries {

void to_json(std::string& out, const storage::rows::LibrarySettings& settings);
void to_json(std::string& out, const library::lifecycle::LibraryUpdated& updated);
void to_json(std::string& out, const library::lifecycle::LibraryDeleted& deleted);
// `origin_device_id` is left out when the event names no device.
void to_json(std::string& out, const services::library::LibraryEvent& event);
void to_json(std::string& out, const services::library::LibraryEventPage& page);
void to_json(std::string& out, const storage::rows::UnavailableTrack& track);
void to_json(std::string& out, const library::lifecycle::UnavailableTracks& tracks);
void to_json(std::string& out, const library::lifecycle::PurgeOutcome& outcome);
void to_json(std::string& out, const services::library::DiskListing& listing);

// The answer of a restore: how many tracks it took back.
struct RestoreOutcome {
    std::int64_t restored = 0;
};
void to_json(std::string& out, const RestoreOutcome& outcome);

} // namespace tarnwick::api::libraries
