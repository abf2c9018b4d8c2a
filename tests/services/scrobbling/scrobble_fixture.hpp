#pragma once

// A catalogue database with an application state fit for scrobbling: an instance key, declared
// destinations, and helpers that insert outbox rows and read single values back.

#include "catalog/reads_fixture.hpp"
#include "services/scrobbling/scrobble_links.hpp"
#include "state/app_state.hpp"
#include "storage/sync/sync_signals.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::scrobble_test {

using reads_test::Catalogue;
using util::Uuid;

inline std::string fingerprint(char digit) {
    return std::string(64, digit);
}

struct OutboxRow {
    std::string state = "pending";
    std::int64_t next_attempt_at = 0;
    std::int64_t updated_at = 0;
    std::int64_t attempts = 0;
    std::string artists_json = "[\"Artist\"]";
    std::string title = "Song";
    std::int64_t played_at = 1700000000000;
    std::optional<std::int64_t> terminal_at{};
};

class ScrobbleWorld {
public:
    ScrobbleWorld() {
        std::array<std::uint8_t, 32> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        }
        state.instance_key = std::make_shared<auth::InstanceKey>(bytes);
        state.db = std::make_shared<storage::Database>(cat.db());
        state.sync_notices = std::make_shared<storage::sync::SyncNotices>();
        state.services = std::make_shared<services::DomainServices>();
        declare({{{"listenbrainz", "lb"}, fingerprint('a')}});
    }

    // Replaces the declared destinations.
    void
    declare(std::initializer_list<services::scrobbling::DeclaredDestinations::value_type> entries) {
        state.services->declared_destinations =
            std::make_shared<const services::scrobbling::DeclaredDestinations>(entries);
    }
    const services::scrobbling::DeclaredDestinations& declared() const {
        return *state.services->declared_destinations;
    }

    // An outbox row of the link; returns its id.
    std::int64_t outbox(const std::string& link, const OutboxRow& row = {}) {
        cat.exec(
            "INSERT INTO scrobble_outbox (public_id, link_id, played_at, title, artists_json, "
            "state, attempts, next_attempt_at, created_at, updated_at, terminal_at) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {Uuid::v4().to_string(), link, std::to_string(row.played_at), row.title,
             row.artists_json, row.state, std::to_string(row.attempts),
             std::to_string(row.next_attempt_at), std::to_string(row.updated_at),
             std::to_string(row.updated_at),
             row.terminal_at ? std::optional(std::to_string(*row.terminal_at)) : std::nullopt});
        return integer("SELECT max(id) FROM scrobble_outbox").value_or(-1);
    }

    std::optional<std::int64_t> integer(const std::string& sql) {
        auto conn = cat.db().acquire();
        return conn->prepare(sql).scalar_int();
    }
    std::optional<std::string> text(const std::string& sql) {
        auto conn = cat.db().acquire();
        return conn->prepare(sql).scalar_text();
    }
    std::string row_state(std::int64_t id) {
        return text("SELECT state || '/' || coalesce(last_failure, '-') FROM scrobble_outbox "
                    "WHERE id=" +
                    std::to_string(id))
            .value_or("gone");
    }
    std::string link_state(const std::string& id) {
        return text("SELECT status || '/' || coalesce(last_failure, '-') FROM scrobble_link "
                    "WHERE id='" +
                    id + "'")
            .value_or("gone");
    }

    Catalogue cat;
    state::AppState state;
};

} // namespace tarnwick::scrobble_test
