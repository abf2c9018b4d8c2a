#include "services/user_data/sync_snapshot.hpp"

#include "services/app_state.hpp"
#include "services/playlists/playlists.hpp"
#include "services/user_data/bookmarks.hpp"
#include "services/user_data/favorites.hpp"
#include "services/user_data/playback.hpp"
#include "storage/service_call.hpp"
#include "storage/sync_feed.hpp"
#include "storage/verified_cache.hpp"

namespace tarnwick::services::user_data::sync {

// The ingress decides only a share's address, and no stored share has one (its token is kept
// as a digest alone): a snapshot reads the same through either listener.
SyncSnapshot load_snapshot(const services::AppState& state, const util::Uuid& account,
                           bool /*through_ingress*/) {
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
        snapshot.playlists =
            playlists::read_playlist_texts(*state.db, *conn, account, false, std::move(counters));
        snapshot.favorites = favorites::read_starred(*conn, account);
        snapshot.ratings = favorites::read_ratings(*conn, account);
        snapshot.queue = playback::read_play_queue(*conn, account);
        snapshot.history = playback::read_history(*conn, account, snapshot_history);
        // Only the ids of a share's tracks are answered: their song rows are never built.
        snapshot.shares = shares::load_share_responses(*conn, account);
        snapshot.bookmarks = bookmarks::read_bookmarks(*conn, account);
    });
    return snapshot;
}

} // namespace tarnwick::services::user_data::sync
