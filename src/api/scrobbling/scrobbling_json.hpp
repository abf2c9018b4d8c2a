#pragma once

#include <string>
#include <vector>

#include "services/scrobbling/scrobble_state.hpp"
#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"
#include "json/writer.hpp"

// The JSON forms of the scrobbling answers: a link's state, a declared destination, an
// uncertain entry and what a retry produced. Each is written as one object; the lists as arrays.
namespace tarnwick::api::scrobbling {

// What a deliberate retry produced: the new entry's public id.
struct RetriedScrobbleResponse {
    util::Uuid id;
};

// The member "provider" with the provider's word; the one writer of it for every body.
void field_provider(json::Object& object, storage::rows::ScrobbleProvider provider);

void to_json(std::string& out, const services::scrobbling::ScrobbleLinkState& link);
void to_json(std::string& out, const std::vector<services::scrobbling::ScrobbleLinkState>& links);
void to_json(std::string& out, const services::scrobbling::ScrobbleDestinationName& destination);
void to_json(std::string& out,
             const std::vector<services::scrobbling::ScrobbleDestinationName>& destinations);
void to_json(std::string& out, const storage::rows::UncertainScrobble& entry);
void to_json(std::string& out, const std::vector<storage::rows::UncertainScrobble>& entries);
void to_json(std::string& out, const RetriedScrobbleResponse& retried);

} // namespace tarnwick::api::scrobbling
