#include "storage/plays/play_summary.hpp"

namespace tarnwick::storage::plays {

void count_track_play(storage::Connection& transaction, std::string_view account,
                      std::string_view track, std::int64_t played_at) {
    auto stmt = transaction.cached(
        "INSERT INTO play_summary (user_id, track_id, play_count, last_played_at) VALUES (?1, ?2, "
        "1, ?3) ON CONFLICT (user_id, track_id) DO UPDATE SET play_count = play_count + 1, "
        "last_played_at = MAX(last_played_at, excluded.last_played_at)");
    stmt.bind(1, account).bind(2, track).bind(3, played_at);
    stmt.run();
}

void recount_track_plays(storage::Connection& transaction, std::string_view account,
                         std::string_view track) {
    {
        auto stmt =
            transaction.cached("DELETE FROM play_summary WHERE user_id = ?1 AND track_id = ?2");
        stmt.bind(1, account).bind(2, track);
        stmt.run();
    }
    // The track's plays (play_event_track_idx), the account's submitted ones counted with the
    // latest time; no row comes out when no submitted play is left. `+user_id` keeps the planner
    // off the time index, where the account's equality would walk every play of the account.
    auto stmt = transaction.cached(
        "INSERT INTO play_summary (user_id, track_id, play_count, last_played_at) SELECT user_id, "
        "track_id, COUNT(*), MAX(played_at) FROM play_event WHERE +user_id = ?1 AND submission = 1 "
        "AND track_id = ?2 GROUP BY user_id, track_id");
    stmt.bind(1, account).bind(2, track);
    stmt.run();
}

} // namespace tarnwick::storage::plays
