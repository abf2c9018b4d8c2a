#pragma once

#include <string>
#include <vector>

#include "services/scrobbling/scrobble_state.hpp"
#include "storage/rows/user_rows.hpp"
#include "util/uuid.hpp"
#include "json/writer.hpp"

// The JSON forms of the scrobbling answers: a link's state, a declared destination, an
// uncertain entry and what a retry produced. Each is written as one object; the lists as arrays.
namespace tarnwick {

// What a deliberate retry produced: the new entry's public id.
struct RetriedScrobbleResponse {
    util::Uuid id;
};

namespace api_json {

// The member "provider" with the provider's word; the one writer of it for every body.
void field_provider(json_out::Object& object, ScrobbleProvider provider);

void to_json(std::string& out, const scrobbling::ScrobbleLinkState& link);
void to_json(std::string& out, const std::vector<scrobbling::ScrobbleLinkState>& links);
void to_json(std::string& out, const scrobbling::ScrobbleDestinationName& destination);
void to_json(std::string& out,
             const std::vector<scrobbling::ScrobbleDestinationName>& destinations);
void to_json(std::string& out, const UncertainScrobble& entry);
void to_json(std::string& out, const std::vector<UncertainScrobble>& entries);
void to_json(std::string& out, const RetriedScrobbleResponse& retried);

} // namespace api_json

} // namespace tarnwick
