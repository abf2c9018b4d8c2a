#include "services/user_data/sync_snapshot.hpp"

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "catalog/remembered.hpp"
#include "services/playlists/playlists.hpp"
#include "services/service_state.hpp"
#include "services/user_data/bookmarks.hpp"
#include "services/user_data/favorites.hpp"
#include "services/user_data/playback.hpp"
#include "storage/service_call.hpp"
#include "storage/sqlite.hpp"
#include "storage/sync/sync_feed.hpp"
#include "storage/verified_cache.hpp"
#include "util/allocation_meter.hpp"

namespace tarnwick::services::user_data {

namespace {

// Parts of a snapshot that read none of the journal's or the stars' tables (the ratings, the
// shares, the plays' history), kept per account and part while the tables they
// were read from stand: a star ends the snapshot as a whole, but not these. Read inside the
// snapshot's transaction, a part is kept only when its tables stood from before the transaction
// began until after its read, and taken only when they stand both then and now, so that it is
// the part of the transaction's own view.
struct KeptPart {
    std::vector<std::string> tables;
    std::vector<std::int64_t> serials;
    std::shared_ptr<const void> value;
};

template <class T, class Read>
T kept_part(const storage::VerifiedCache* cache, const util::Uuid& account, const char* part,
            const std::shared_ptr<const storage::VerifiedCache::Counters>& before, Read&& read) {
    if (cache == nullptr || !before) {
        return read();
    }
    const auto kept = catalog::kept_state<KeptPart>(cache, storage::VerifiedKind::SyncSnapshotPart,
                                                    account, part);
    if (kept) {
        const auto then = storage::VerifiedCache::serials_in(*before, kept->tables);
        const auto now = cache->serials(kept->tables, true);
        if (then && now && *then == kept->serials && *now == kept->serials) {
            if (auto* outer = storage::TablesRead::current()) {
                for (const auto& table : kept->tables) {
                    outer->add(table);
                }
            }
            return *static_cast<const T*>(kept->value.get());
        }
    }
    auto next = std::make_shared<KeptPart>();
    std::shared_ptr<const T> value;
    std::size_t bytes = 0;
    {
        storage::TablesRead seen;
        const util::AllocationMeter meter;
        value = std::make_shared<const T>(read());
        bytes = meter.bytes();
        next->tables.assign(seen.names().begin(), seen.names().end());
    }
    const auto then = storage::VerifiedCache::serials_in(*before, next->tables);
    const auto now = cache->serials(next->tables, true);
    if (next->tables.empty() || !then || !now || *then != *now) {
        return *value;
    }
    next->serials = *then;
    next->value = value;
    auto tables = next->tables;
    auto serials = next->serials;
    catalog::keep_state_of(cache, storage::VerifiedKind::SyncSnapshotPart, account, part,
                           std::move(next), std::move(tables), std::move(serials), bytes);
    return *value;
}

} // namespace

// The ingress decides only a share's address, and no stored share has one (its token is kept
// as a digest alone): a snapshot reads the same through either listener.
SyncSnapshot load_snapshot(const services::ServiceState& state, const util::Uuid& account,
                           bool /*through_ingress*/, const PlaylistsPart& playlists) {
    SyncSnapshot snapshot;
    storage::service_call([&] {
        auto conn = state.db->acquire();
        // Taken before the transaction's view is fixed, so that the songs read in it may be
        // kept under them.
        const storage::VerifiedCache* cache = storage::verified_cache(*state.db);
        auto counters = cache != nullptr ? cache->counters(true) : nullptr;
        storage::ReadTransaction read(*conn);
        // The first read of the transaction fixes its view: the lists below describe exactly
        // the events up to this cursor.
        snapshot.cursor = storage::sync::journal_max_cursor(*conn);
        if (playlists) {
            playlists(*conn, counters);
        } else {
            snapshot.playlists =
                playlists::read_playlist_texts(*state.db, *conn, account, false, counters);
        }
        // Only a caller keeping the playlists' text keeps the parts too.
        const storage::VerifiedCache* keep = playlists ? cache : nullptr;
        snapshot.favorites = read_starred_kept(keep, *conn, account, counters);
        snapshot.ratings = kept_part<std::vector<storage::rows::RatingItem>>(
            keep, account, "ratings", counters, [&] { return read_ratings(*conn, account); });
        if (playlists) {
            snapshot.queue_as_texts = true;
            snapshot.queue_texts = read_play_queue_texts(*state.db, *conn, account, counters);
        } else {
            snapshot.queue = read_play_queue(*conn, account);
        }
        snapshot.history = kept_part<std::vector<storage::rows::HistoryItem>>(
            keep, account, "history", counters,
            [&] { return read_history(*conn, account, snapshot_history); });
        // Only the ids of a share's tracks are answered: their song rows are never built.
        snapshot.shares =
            kept_part<std::vector<shares::ShareResponse>>(keep, account, "shares", counters, [&] {
                return shares::load_share_responses(*conn, account);
            });
        if (playlists) {
            snapshot.bookmarks_as_texts = true;
            snapshot.bookmark_texts = read_bookmark_texts(*state.db, *conn, account, counters);
        } else {
            snapshot.bookmarks = read_bookmarks(*conn, account);
        }
    });
    return snapshot;
}

} // namespace tarnwick::services::user_data
