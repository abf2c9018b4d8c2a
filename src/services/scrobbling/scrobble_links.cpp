#include "services/scrobbling/scrobble_links.hpp"

#include "services/service_state.hpp"
#include "storage/rows/user_rows.hpp"
#include "storage/service_call.hpp"
#include "util/assert.hpp"
#include "util/clock.hpp"
#include "util/service_error.hpp"
#include "util/text.hpp"

#include <span>
#include <vector>

namespace tarnwick::services::scrobbling {

namespace {

constexpr std::string_view kLiveSql =
    "SELECT id FROM scrobble_link WHERE user_id=? AND provider=? AND destination=? AND status <> "
    "'unlinked'";
constexpr std::string_view kCancelPendingSql =
    "UPDATE scrobble_outbox SET state='cancelled', last_failure=?, updated_at=?, terminal_at=? "
    "WHERE link_id=? AND state='pending'";
constexpr std::string_view kUnlinkSql =
    "UPDATE scrobble_link SET status='unlinked', updated_at=? WHERE id=?";
constexpr std::string_view kBreakActiveSql =
    "UPDATE scrobble_link SET status='broken', last_failure=?, updated_at=? WHERE id=? AND "
    "status='active'";
constexpr std::string_view kBreakLiveSql =
    "UPDATE scrobble_link SET status='broken', last_failure=?, updated_at=? WHERE id=? AND "
    "status<>'unlinked'";
constexpr std::string_view kInsertSql =
    "INSERT INTO scrobble_link (id, user_id, provider, destination, destination_fingerprint, "
    "status, credential_nonce, credential_ciphertext, created_at, updated_at) VALUES (?, ?, ?, ?, "
    "?, 'active', ?, ?, ?, ?)";
constexpr std::string_view kLegacySql =
    "SELECT id, provider FROM scrobble_link WHERE destination IS NULL AND status <> 'unlinked'";
constexpr std::string_view kAdoptSql =
    "UPDATE scrobble_link SET destination=?, destination_fingerprint=?, updated_at=? WHERE id=?";
constexpr std::string_view kNameDefaultSql =
    "UPDATE scrobble_link SET destination=?, updated_at=? WHERE id=?";
constexpr std::string_view kActiveSql =
    "SELECT id, provider, destination, destination_fingerprint FROM scrobble_link WHERE "
    "status='active'";

void cancel_pending(storage::Connection& tx, std::string_view link_id, std::string_view cause,
                    std::int64_t now) {
    auto stmt = tx.cached(kCancelPendingSql);
    stmt.bind(1, cause).bind(2, now).bind(3, now).bind(4, link_id);
    stmt.run();
}

ScrobbleProvider provider_of(std::string_view text) {
    const auto provider = storage::rows::scrobble_provider_from_text(text);
    if (!provider) {
        throw util::ServiceError::invalid();
    }
    return *provider;
}

} // namespace

std::string checked_secret(std::string_view secret) {
    const std::string_view trimmed = util::trim(secret);
    if (trimmed.empty() || trimmed.size() > max_secret_bytes) {
        throw util::ServiceError::invalid();
    }
    for (const char ch : trimmed) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            throw util::ServiceError::invalid();
        }
    }
    return std::string(trimmed);
}

util::Uuid create_link(const services::ServiceState& state, const util::Uuid& account,
                       ScrobbleProvider provider, std::string_view destination,
                       std::string_view secret) {
    static const DeclaredDestinations none;
    const DeclaredDestinations& declared = state.services && state.services->declared_destinations
                                               ? *state.services->declared_destinations
                                               : none;
    return create_link(*state.db, *state.instance_key, declared, account, provider, destination,
                       secret);
}

util::Uuid create_link(const storage::Database& db, const auth::InstanceKey& key,
                       const DeclaredDestinations& declared, const util::Uuid& account,
                       ScrobbleProvider provider, std::string_view destination,
                       std::string_view secret) {
    const std::string provider_text(storage::rows::scrobble_provider_text(provider));
    const auto found = declared.find({provider_text, std::string(destination)});
    if (found == declared.end()) {
        throw util::ServiceError::not_found();
    }
    const std::string fingerprint = found->second;

    const util::Uuid id = util::Uuid::v4();
    auth::SealedSecret sealed;
    {
        std::string clear = checked_secret(secret);
        try {
            sealed = auth::seal_secret(
                key, std::span(reinterpret_cast<const std::uint8_t*>(clear.data()), clear.size()),
                auth::seal_context(auth::scrobble_credential_purpose, id.to_string()));
        } catch (const auth::SecurityError& e) {
            auth::wipe(clear);
            throw util::ServiceError::security(e.what());
        }
        auth::wipe(clear);
    }
    const std::int64_t now = util::now_millis();

    storage::service_call([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);
        unlink_destination(*tx, account, provider, destination, now);
        auto stmt = tx->cached(kInsertSql);
        stmt.bind(1, id.to_string())
            .bind(2, account.to_string())
            .bind(3, provider_text)
            .bind(4, destination)
            .bind(5, fingerprint)
            .bind(6, std::vector<std::uint8_t>(sealed.nonce.begin(), sealed.nonce.end()))
            .bind(7, sealed.ciphertext)
            .bind(8, now)
            .bind(9, now);
        stmt.run();
        tx.commit();
    });
    return id;
}

bool unlink_destination(storage::Connection& transaction, const util::Uuid& account,
                        ScrobbleProvider provider, std::string_view destination, std::int64_t now) {
    TW_ASSERT(transaction.in_transaction(),
              "an unlink and its cancelled rows are written in one transaction");
    std::optional<std::string> live;
    {
        auto stmt = transaction.cached(kLiveSql);
        stmt.bind(1, account.to_string())
            .bind(2, storage::rows::scrobble_provider_text(provider))
            .bind(3, destination);
        live = stmt.scalar_text();
    }
    if (!live) {
        return false;
    }
    cancel_pending(transaction, *live, cause_unlinked, now);
    auto stmt = transaction.cached(kUnlinkSql);
    stmt.bind(1, now).bind(2, *live);
    stmt.run();
    return true;
}

bool unlink(const services::ServiceState& state, const util::Uuid& account,
            ScrobbleProvider provider, std::string_view destination) {
    const std::int64_t now = util::now_millis();
    return storage::service_call([&] {
        auto guard = storage::write_lock(*state.db);
        auto tx = storage::begin_immediate(*state.db);
        const bool unlinked = unlink_destination(*tx, account, provider, destination, now);
        tx.commit();
        return unlinked;
    });
}

bool break_link(storage::Connection& transaction, std::string_view link_id, std::string_view cause,
                std::int64_t now, BreakFrom from) {
    TW_ASSERT(transaction.in_transaction(),
              "a break and its cancelled rows are written in one transaction");
    auto stmt = transaction.cached(from == BreakFrom::Active ? kBreakActiveSql : kBreakLiveSql);
    stmt.bind(1, cause).bind(2, now).bind(3, link_id);
    if (stmt.run() != 1) {
        return false;
    }
    cancel_pending(transaction, link_id, cause, now);
    return true;
}

void reconcile_destinations(const storage::Database& db, const DeclaredDestinations& declared) {
    const std::int64_t now = util::now_millis();
    storage::service_call([&] {
        auto guard = storage::write_lock(db);
        auto tx = storage::begin_immediate(db);

        // Legacy generations first, so one that adopts its provider's only destination passes
        // the fingerprint check below unchanged.
        std::vector<std::pair<std::string, std::string>> legacy;
        {
            auto stmt = tx->cached(kLegacySql);
            for (const auto row : stmt.rows()) {
                legacy.emplace_back(std::string(row.text(0)), std::string(row.text(1)));
            }
        }
        for (const auto& [id, provider_text] : legacy) {
            const std::string provider(
                storage::rows::scrobble_provider_text(provider_of(provider_text)));
            const std::pair<const std::pair<std::string, std::string>, std::string>* only = nullptr;
            std::size_t count = 0;
            for (const auto& entry : declared) {
                if (entry.first.first == provider) {
                    only = &entry;
                    ++count;
                }
            }
            if (count > 1) {
                throw util::ServiceError::conflict(); // the transaction rolls back: nothing kept
            }
            if (count == 1) {
                auto stmt = tx->cached(kAdoptSql);
                stmt.bind(1, only->first.second).bind(2, only->second).bind(3, now).bind(4, id);
                stmt.run();
            } else {
                auto stmt = tx->cached(kNameDefaultSql);
                stmt.bind(1, "default").bind(2, now).bind(3, id);
                stmt.run();
                break_link(*tx, id, cause_destination_gone, now, BreakFrom::Live);
            }
        }

        struct Active {
            std::string id;
            std::string provider;
            std::optional<std::string> destination;
            std::optional<std::string> fingerprint;
        };
        std::vector<Active> active;
        {
            auto stmt = tx->cached(kActiveSql);
            for (const auto row : stmt.rows()) {
                Active link{std::string(row.text(0)), std::string(row.text(1)), std::nullopt,
                            std::nullopt};
                if (!row.is_null(2)) {
                    link.destination = std::string(row.text(2));
                }
                if (!row.is_null(3)) {
                    link.fingerprint = std::string(row.text(3));
                }
                active.push_back(std::move(link));
            }
        }
        for (const Active& link : active) {
            const std::string provider(
                storage::rows::scrobble_provider_text(provider_of(link.provider)));
            const auto found =
                link.destination ? declared.find({provider, *link.destination}) : declared.end();
            if (found != declared.end() && link.fingerprint == found->second) {
                continue;
            }
            break_link(*tx, link.id, cause_destination_gone, now, BreakFrom::Live);
        }
        tx.commit();
    });
}

} // namespace tarnwick::services::scrobbling
