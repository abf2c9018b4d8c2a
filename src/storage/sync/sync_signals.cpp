#include "storage/sync/sync_signals.hpp"

namespace tarnwick::storage::sync {

void publish_signal(SyncNotices* notices, const util::Uuid& account_id,
                    const SyncEventReceipt& receipt) noexcept {
    if (notices == nullptr || receipt.replayed) {
        return;
    }
    try {
        notices->channel().send(SyncSignal{account_id, receipt.cursor});
    } catch (...) {
        // Only an allocation of the ring can throw; a lost wake-up is what a lagging receiver
        // already has to cope with.
    }
}

} // namespace tarnwick::storage::sync
