-- Each account's submitted plays per track: how many and the latest time. Every read that shows
-- or orders by play counts (song and album rows, frequent and recent lists, statistics over all
-- time, mixes) read them here instead of counting the account's whole play log per request.
-- The code that inserts or deletes plays keeps the rows in step in the same transaction; a
-- track's or an account's deletion takes its rows with it, as it takes the plays.
CREATE TABLE play_summary (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    track_id TEXT NOT NULL REFERENCES track (id) ON DELETE CASCADE,
    play_count INTEGER NOT NULL CHECK (play_count > 0),
    last_played_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, track_id)
) STRICT, WITHOUT ROWID;
-- Serves the cascade of a track's deletion (purges, a library's deletion).
CREATE INDEX play_summary_track_delete_idx ON play_summary (track_id);
-- The account's tracks most played first (ties: the latest play, then the track id, which the
-- index carries as the table's key): the most-played mix, frequent songs, top tracks.
CREATE INDEX play_summary_user_rank_idx ON play_summary (user_id, play_count DESC, last_played_at DESC);
-- The account's tracks by their latest play, newest first: recent songs and albums.
CREATE INDEX play_summary_user_recent_idx ON play_summary (user_id, last_played_at DESC);
INSERT INTO play_summary (user_id, track_id, play_count, last_played_at)
    SELECT user_id, track_id, COUNT(*), MAX(played_at) FROM play_event WHERE submission = 1
    GROUP BY user_id, submission, track_id;
