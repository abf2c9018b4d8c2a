#pragma once

// Sync signals: after a writer's transaction that appended a journal event has committed, the
// writer publishes (account, cursor) here, and every open sync socket holds a receiver. A signal
// is only a wake-up: it is not stored, it is dropped when nobody listens, and a receiver that
// falls more than `signal_slots` behind learns how many it missed (its `lagged` count).

#include <cstdint>
#include <memory>

#include "storage/sync/sync_journal.hpp"
#include "util/broadcast.hpp"
#include "util/uuid.hpp"

namespace tarnwick::storage::sync {

struct SyncSignal {
    util::Uuid account_id;
    std::int64_t cursor = 0;
};

inline constexpr std::size_t signal_slots = 256;

using SignalChannel = util::Broadcast<SyncSignal>;

// The one channel of the process; boot makes it and the application state shares it.
class SyncNotices {
public:
    SyncNotices() : channel_(SignalChannel::create(signal_slots)) {}
    SignalChannel::Receiver subscribe() { return channel_->subscribe(); }
    SignalChannel& channel() noexcept { return *channel_; }

private:
    std::shared_ptr<SignalChannel> channel_;
};

// Announces a committed event; a replayed receipt announces nothing. Never waits, never fails.
void publish_signal(SyncNotices* notices, const util::Uuid& account_id,
                    const SyncEventReceipt& receipt) noexcept;

} // namespace tarnwick::storage::sync
