#include "services/user_data/journalled_write.hpp"

#include <algorithm>

#include "storage/database.hpp"
#include "storage/sync/sync_signals.hpp"
#include "util/assert.hpp"
#include "util/service_error.hpp"

namespace tarnwick::services::user_data {

boost::json::array id_array(std::span<const util::Uuid> ids) {
    boost::json::array out;
    out.reserve(ids.size());
    for (const util::Uuid& id : ids) {
        out.emplace_back(id.to_string());
    }
    return out;
}

boost::json::value text_or_null(const std::optional<std::string>& text) {
    return text ? boost::json::value(*text) : boost::json::value();
}

storage::sync::SyncEventReceipt step(storage::Connection& transaction, const Operation& operation,
                                     const storage::sync::Fingerprint& intent,
                                     std::string_view entity_type, const Write& write) {
    TW_ASSERT(transaction.in_transaction(),
              "a journalled operation runs inside the caller's open transaction");
    storage::sync::Reservation reservation = storage::sync::reserve_operation(
        transaction, operation.account_id, operation.operation_id, operation.origin_device, intent);
    if (!reservation.fresh()) {
        if (reservation.replay->entity_type != entity_type) {
            throw util::ServiceError::conflict();
        }
        return std::move(*reservation.replay);
    }
    const Event event = write(transaction);
    return storage::sync::append_event(
        transaction,
        storage::sync::NewSyncEvent{operation.account_id, operation.operation_id,
                                    operation.origin_device, entity_type, event.entity_id,
                                    event.action, event.payload, event.entity_id});
}

std::vector<storage::sync::SyncEventReceipt> frame(const services::ServiceState& state,
                                                   const util::Uuid& account_id, const Body& body,
                                                   Deadline deadline) {
    std::vector<storage::sync::SyncEventReceipt> receipts;
    try {
        auto guard = storage::write_lock(*state.db, deadline);
        auto tx = storage::begin_immediate(*state.db);
        receipts = body(*tx);
        const bool applied = std::any_of(receipts.begin(), receipts.end(),
                                         [](const auto& r) { return !r.replayed; });
        if (applied) {
            tx.commit();
        } else {
            tx.rollback();
        }
    } catch (const storage::Error& e) {
        throw util::ServiceError::database(e.what());
    } catch (const storage::sync::ReservationError& e) {
        throw e.to_service_error();
    }
    // The lock is free again; the announcement never waits for its receivers (a replayed
    // receipt announces nothing).
    for (const auto& receipt : receipts) {
        storage::sync::publish_signal(state.sync_notices.get(), account_id, receipt);
    }
    return receipts;
}

Outcome write(const services::ServiceState& state, const Operation& operation,
              const storage::sync::Fingerprint& intent, std::string_view entity_type,
              const Write& write, Deadline deadline) {
    const auto receipts = frame(
        state, operation.account_id,
        [&](storage::Connection& tx) {
            return std::vector<storage::sync::SyncEventReceipt>{
                step(tx, operation, intent, entity_type, write)};
        },
        deadline);
    const storage::sync::SyncEventReceipt& receipt = receipts.front();
    return Outcome{receipt.replayed, receipt.result_entity_id, receipt.cursor};
}

} // namespace tarnwick::services::user_data
