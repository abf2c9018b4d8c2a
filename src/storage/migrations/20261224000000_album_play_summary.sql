-- Each account's submitted plays per album: the sum of its per-track play summary over the
-- album's tracks (available or not) and the latest of their plays, exactly what summing
-- `play_summary` over `track.album_id` gives, with the album's title as the album row holds it.
-- The frequent album list walks the rows in its own order (plays, title, id) and stops at the
-- page's end; every album row reads its play count and last play here instead of summing the
-- album's tracks per request. The play writer, the deletion of plays, a track's move to another
-- album, an album's new title and the purge of tracks keep it in step in their own transactions
-- (storage/play_rollups); an album's or an account's deletion takes its rows by cascade.
CREATE TABLE album_play_summary (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    album_id TEXT NOT NULL REFERENCES album (id) ON DELETE CASCADE,
    play_count INTEGER NOT NULL CHECK (play_count > 0),
    last_played_at INTEGER NOT NULL,
    title TEXT NOT NULL,
    PRIMARY KEY (user_id, album_id)
) STRICT, WITHOUT ROWID;
-- Serves the recount and the new title of an album's rows for every account, and the cascade of
-- its deletion.
CREATE INDEX album_play_summary_album_idx ON album_play_summary (album_id);
-- The account's albums in the frequent list's order: most played first, then by title and id.
CREATE INDEX album_play_summary_user_rank_idx
    ON album_play_summary (user_id, play_count DESC, title COLLATE NOCASE, album_id);
INSERT INTO album_play_summary (user_id, album_id, play_count, last_played_at, title)
    SELECT ps.user_id, t.album_id, SUM(ps.play_count), MAX(ps.last_played_at), al.title
    FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN album al ON al.id = t.album_id
    GROUP BY ps.user_id, t.album_id;
