#include "services/journalled_write.hpp"

#include "storage/database.hpp"
#include "storage/sync_signals.hpp"
#include "util/service_error.hpp"

namespace tarnwick::journal {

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

Outcome write(const services::AppState& state, const Operation& operation,
              const sync::Fingerprint& intent, std::string_view entity_type, const Write& write,
              Deadline deadline) {
    sync::SyncEventReceipt receipt;
    try {
        auto guard = database::write_lock(*state.db, deadline);
        auto tx = database::begin_immediate(*state.db);
        const sync::Reservation reservation = sync::reserve_operation(
            *tx, operation.account_id, operation.operation_id, operation.origin_device, intent);
        if (!reservation.fresh()) {
            tx.rollback();
            if (reservation.replay->entity_type != entity_type) {
                throw ServiceError::conflict();
            }
            return Outcome{true, reservation.replay->result_entity_id, reservation.replay->cursor};
        }
        const Event event = write(*tx);
        receipt = sync::append_event(
            *tx, sync::NewSyncEvent{operation.account_id, operation.operation_id,
                                    operation.origin_device, entity_type, event.entity_id,
                                    event.action, event.payload, event.entity_id});
        tx.commit();
    } catch (const database::Error& e) {
        throw ServiceError::database(e.what());
    } catch (const sync::ReservationError& e) {
        throw e.to_service_error();
    }
    // The lock is free again; the announcement never waits for its receivers.
    sync::publish_signal(state.sync_notices.get(), operation.account_id, receipt);
    return Outcome{false, receipt.result_entity_id, receipt.cursor};
}

} // namespace tarnwick::journal
