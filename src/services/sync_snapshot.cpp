#include "services/sync_snapshot.hpp"

#include "services/app_state.hpp"
#include "services/bookmarks.hpp"
#include "services/favorites.hpp"
#include "services/playback.hpp"
#include "services/playlists.hpp"
#include "storage/service_call.hpp"
#include "storage/sync_feed.hpp"

namespace tarnwick::sync {

SyncSnapshot load_snapshot(const services::AppState& state, const util::Uuid& account,
                           bool through_ingress) {
    SyncSnapshot snapshot;
    std::vector<ShareRecord> shares;
    database::service_call([&] {
        auto conn = state.db->acquire();
        database::ReadTransaction read(*conn);
        // The first read of the transaction fixes its view: the lists below describe exactly
        // the events up to this cursor.
        snapshot.cursor = journal_max_cursor(*conn);
        snapshot.playlists = playlists::read_playlists(*conn, account, false);
        snapshot.favorites = favorites::read_starred(*conn, account);
        snapshot.ratings = favorites::read_ratings(*conn, account);
        snapshot.queue = playback::read_play_queue(*conn, account);
        snapshot.history = playback::read_history(*conn, account, snapshot_history);
        shares = shares::load_shares(*conn, account);
        snapshot.bookmarks = bookmarks::read_bookmarks(*conn, account);
    });
    snapshot.shares.reserve(shares.size());
    for (auto& share : shares) {
        snapshot.shares.push_back(shares::share_url(state, through_ingress, std::move(share)));
    }
    return snapshot;
}

} // namespace tarnwick::sync
