#include "api/scrobbling/scrobbling_json.hpp"

namespace tarnwick::api::scrobbling {

using json::Object, json::begin_object, json::end_object, json::field_bool, json::field_i64,
    json::field_opt_i64, json::field_opt_str, json::field_str, json::field_uuid,
    json::write_record_list;

void field_provider(Object& object, storage::rows::ScrobbleProvider provider) {
    field_str(object, "provider", storage::rows::scrobble_provider_text(provider));
}

void to_json(std::string& out, const services::scrobbling::ScrobbleLinkState& link) {
    auto object = begin_object(out, 9);
    field_provider(object, link.provider);
    field_str(object, "destination", link.destination);
    field_str(object, "health", services::scrobbling::health_text(link.health));
    field_i64(object, "pending", link.pending);
    field_i64(object, "retrying", link.retrying);
    field_i64(object, "uncertain", link.uncertain);
    field_opt_i64(object, "oldest_pending_at", link.oldest_pending_at);
    field_opt_i64(object, "last_success_at", link.last_success_at);
    field_opt_str(object, "last_failure", link.last_failure);
    end_object(object);
}

void to_json(std::string& out, const std::vector<services::scrobbling::ScrobbleLinkState>& links) {
    write_record_list(out, links, [](std::string& o, const auto& link) { to_json(o, link); });
}

void to_json(std::string& out, const services::scrobbling::ScrobbleDestinationName& destination) {
    // `unavailable` is left out, never written null, when the destination can be linked.
    auto object = begin_object(out, destination.unavailable ? 4 : 3);
    field_provider(object, destination.provider);
    field_str(object, "destination", destination.destination);
    field_bool(object, "available", destination.available());
    if (destination.unavailable) {
        field_str(object, "unavailable",
                  services::scrobbling::unavailable_text(*destination.unavailable));
    }
    end_object(object);
}

void to_json(std::string& out,
             const std::vector<services::scrobbling::ScrobbleDestinationName>& destinations) {
    write_record_list(out, destinations,
                      [](std::string& o, const auto& destination) { to_json(o, destination); });
}

void to_json(std::string& out, const storage::rows::UncertainScrobble& entry) {
    auto object = begin_object(out, 7);
    field_uuid(object, "id", entry.id);
    field_provider(object, entry.provider);
    field_str(object, "destination", entry.destination.value_or(std::string()));
    field_i64(object, "played_at", entry.played_at);
    field_i64(object, "attempts", entry.attempts);
    field_opt_str(object, "last_failure", entry.last_failure);
    field_i64(object, "updated_at", entry.updated_at);
    end_object(object);
}

void to_json(std::string& out, const std::vector<storage::rows::UncertainScrobble>& entries) {
    write_record_list(out, entries, [](std::string& o, const auto& entry) { to_json(o, entry); });
}

void to_json(std::string& out, const RetriedScrobbleResponse& retried) {
    auto object = begin_object(out, 1);
    field_uuid(object, "id", retried.id);
    end_object(object);
}

} // namespace tarnwick::api::scrobbling
