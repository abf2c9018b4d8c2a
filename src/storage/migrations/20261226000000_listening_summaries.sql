-- What the listening statistics count, summed beside the plays so that a request reads sums
-- instead of every play and every played track: only submitted plays of available tracks, each
-- at its track's current length, per account and per library (so that a read keeps only the
-- libraries the account is a member of now, and a change of membership needs no work here).
--   listening_library: the played tracks, their plays and listening time;
--   listening_album, listening_artist (the track's first credited artist), listening_genre (each
--     genre link): their plays and the latest of them;
--   listening_slot (quarter hours, exact for every offset from UTC that is a whole number of
--     quarter hours) and listening_day (UTC days): plays and listening time, for the timeline.
-- Kept by the triggers below in the transaction of every write they depend on, whoever makes it:
-- a play reported or deleted, a play summary counted or recounted, a track's availability,
-- length, album or library changed, a track deleted, a first artist credit or a genre link added
-- or removed. A row whose plays fall to zero is deleted. The latest play of an album, artist or
-- genre only grows with a play; when the track that held it leaves, it is found again from the
-- play summary and the track rows. An account's or library's deletion takes the rows by cascade.
-- The statistics read these only at an offset of whole quarter hours, and only for a period that
-- holds every play of the account; otherwise they count the plays themselves.

CREATE TABLE listening_library (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    tracks INTEGER NOT NULL,
    plays INTEGER NOT NULL,
    listening_ms INTEGER NOT NULL,
    PRIMARY KEY (user_id, library_id)
) STRICT, WITHOUT ROWID;

CREATE TABLE listening_album (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    album_id TEXT NOT NULL REFERENCES album (id) ON DELETE CASCADE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    plays INTEGER NOT NULL,
    latest INTEGER NOT NULL,
    PRIMARY KEY (user_id, album_id)
) STRICT, WITHOUT ROWID;
-- The top albums walk the account's albums most played first and stop at the list's end.
CREATE INDEX listening_album_rank_idx
    ON listening_album (user_id, plays DESC, latest DESC, library_id);
CREATE INDEX listening_album_album_idx ON listening_album (album_id);
CREATE INDEX listening_album_library_idx ON listening_album (library_id);

CREATE TABLE listening_artist (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    artist_id TEXT NOT NULL REFERENCES artist (id) ON DELETE CASCADE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    plays INTEGER NOT NULL,
    latest INTEGER NOT NULL,
    PRIMARY KEY (user_id, artist_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX listening_artist_artist_idx ON listening_artist (artist_id);
CREATE INDEX listening_artist_library_idx ON listening_artist (library_id);

CREATE TABLE listening_genre (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    genre_id TEXT NOT NULL REFERENCES genre (id) ON DELETE CASCADE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    plays INTEGER NOT NULL,
    latest INTEGER NOT NULL,
    PRIMARY KEY (user_id, genre_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX listening_genre_genre_idx ON listening_genre (genre_id);
CREATE INDEX listening_genre_library_idx ON listening_genre (library_id);

CREATE TABLE listening_slot (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    slot INTEGER NOT NULL,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    plays INTEGER NOT NULL,
    listening_ms INTEGER NOT NULL,
    PRIMARY KEY (user_id, slot, library_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX listening_slot_library_idx ON listening_slot (library_id);

CREATE TABLE listening_day (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    day INTEGER NOT NULL,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    plays INTEGER NOT NULL,
    listening_ms INTEGER NOT NULL,
    PRIMARY KEY (user_id, day, library_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX listening_day_library_idx ON listening_day (library_id);

-- The sums as the rows give them now.
INSERT INTO listening_library (user_id, library_id, tracks, plays, listening_ms)
    SELECT ps.user_id, t.library_id, COUNT(*), SUM(ps.play_count),
           SUM(ps.play_count * COALESCE(t.duration_ms, 0))
    FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE t.is_available = 1
    GROUP BY ps.user_id, t.library_id;
INSERT INTO listening_album (user_id, album_id, library_id, plays, latest)
    SELECT ps.user_id, t.album_id, t.library_id, SUM(ps.play_count), MAX(ps.last_played_at)
    FROM play_summary ps JOIN track t ON t.id = ps.track_id
    WHERE t.is_available = 1 AND t.album_id IS NOT NULL GROUP BY ps.user_id, t.album_id;
INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest)
    SELECT ps.user_id, ar.id, ar.library_id, SUM(ps.play_count), MAX(ps.last_played_at)
    FROM play_summary ps JOIN track t ON t.id = ps.track_id
    JOIN artist ar ON ar.id = (SELECT tp.artist_id FROM track_participant tp
                               WHERE tp.track_id = t.id AND tp.role = 'artist'
                               ORDER BY tp.position LIMIT 1)
    WHERE t.is_available = 1 GROUP BY ps.user_id, ar.id;
INSERT INTO listening_genre (user_id, genre_id, library_id, plays, latest)
    SELECT ps.user_id, tg.genre_id, t.library_id, SUM(ps.play_count), MAX(ps.last_played_at)
    FROM play_summary ps JOIN track t ON t.id = ps.track_id
    JOIN track_genre tg ON tg.track_id = t.id
    WHERE t.is_available = 1 GROUP BY ps.user_id, tg.genre_id;
INSERT INTO listening_slot (user_id, slot, library_id, plays, listening_ms)
    SELECT e.user_id, e.played_at / 900000 - (e.played_at % 900000 < 0), t.library_id,
           COUNT(*), SUM(COALESCE(t.duration_ms, 0))
    FROM play_event e JOIN track t ON t.id = e.track_id
    WHERE e.submission = 1 AND t.is_available = 1
    GROUP BY e.user_id, 2, t.library_id;
INSERT INTO listening_day (user_id, day, library_id, plays, listening_ms)
    SELECT e.user_id, e.played_at / 86400000 - (e.played_at % 86400000 < 0), t.library_id,
           COUNT(*), SUM(COALESCE(t.duration_ms, 0))
    FROM play_event e JOIN track t ON t.id = e.track_id
    WHERE e.submission = 1 AND t.is_available = 1
    GROUP BY e.user_id, 2, t.library_id;

-- A submitted play goes into its quarter hour and its day while its track is available.
CREATE TRIGGER listening_play_added AFTER INSERT ON play_event
WHEN new.submission = 1
BEGIN
    INSERT INTO listening_slot (user_id, slot, library_id, plays, listening_ms) SELECT new.user_id, ((new.played_at) - (((new.played_at) % 900000) + 900000) % 900000) / 900000, t.library_id, 1, COALESCE(t.duration_ms, 0) FROM track t WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + 1, listening_ms = listening_ms + excluded.listening_ms;
    INSERT INTO listening_day (user_id, day, library_id, plays, listening_ms) SELECT new.user_id, ((new.played_at) - (((new.played_at) % 86400000) + 86400000) % 86400000) / 86400000, t.library_id, 1, COALESCE(t.duration_ms, 0) FROM track t WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + 1, listening_ms = listening_ms + excluded.listening_ms;
END;

-- A deleted play leaves them; an account's deletion takes its rows by cascade (no work here),
-- a track's deletion has taken its plays out before (the track row is gone by then).
CREATE TRIGGER listening_play_removed AFTER DELETE ON play_event
WHEN old.submission = 1 AND EXISTS (SELECT 1 FROM account WHERE id = old.user_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE listening_slot SET plays = plays - 1, listening_ms = listening_ms - COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND slot = ((old.played_at) - (((old.played_at) % 900000) + 900000) % 900000) / 900000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_slot WHERE user_id = old.user_id AND slot = ((old.played_at) - (((old.played_at) % 900000) + 900000) % 900000) / 900000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE listening_day SET plays = plays - 1, listening_ms = listening_ms - COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND plays <= 0;
END;

-- Play rows are only inserted and deleted; should one ever be changed, it moves as a deletion
-- and an insertion would.
CREATE TRIGGER listening_play_changing BEFORE UPDATE OF user_id, track_id, submission, played_at ON play_event
WHEN old.submission = 1 AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE listening_slot SET plays = plays - 1, listening_ms = listening_ms - COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND slot = ((old.played_at) - (((old.played_at) % 900000) + 900000) % 900000) / 900000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_slot WHERE user_id = old.user_id AND slot = ((old.played_at) - (((old.played_at) % 900000) + 900000) % 900000) / 900000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE listening_day SET plays = plays - 1, listening_ms = listening_ms - COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND plays <= 0;
END;

CREATE TRIGGER listening_play_changed AFTER UPDATE OF user_id, track_id, submission, played_at ON play_event
WHEN new.submission = 1
BEGIN
    INSERT INTO listening_slot (user_id, slot, library_id, plays, listening_ms) SELECT new.user_id, ((new.played_at) - (((new.played_at) % 900000) + 900000) % 900000) / 900000, t.library_id, 1, COALESCE(t.duration_ms, 0) FROM track t WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + 1, listening_ms = listening_ms + excluded.listening_ms;
    INSERT INTO listening_day (user_id, day, library_id, plays, listening_ms) SELECT new.user_id, ((new.played_at) - (((new.played_at) % 86400000) + 86400000) % 86400000) / 86400000, t.library_id, 1, COALESCE(t.duration_ms, 0) FROM track t WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + 1, listening_ms = listening_ms + excluded.listening_ms;
END;

-- A track's first play by an account, a further one, a recount and the last one gone.
CREATE TRIGGER listening_track_played AFTER INSERT ON play_summary
WHEN EXISTS (SELECT 1 FROM track WHERE id = new.track_id AND is_available = 1)
BEGIN
    INSERT INTO listening_library (user_id, library_id, tracks, plays, listening_ms) SELECT new.user_id, t.library_id, 1, new.play_count, (new.play_count) * COALESCE(t.duration_ms, 0) FROM track t WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET tracks = tracks + excluded.tracks, plays = plays + excluded.plays, listening_ms = listening_ms + excluded.listening_ms;
    INSERT INTO listening_album (user_id, album_id, library_id, plays, latest) SELECT new.user_id, t.album_id, t.library_id, new.play_count, new.last_played_at FROM track t WHERE t.id = new.track_id AND t.is_available = 1 AND t.album_id IS NOT NULL ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT new.user_id, ar.id, ar.library_id, new.play_count, new.last_played_at FROM track t JOIN artist ar ON ar.id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = t.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_genre (user_id, genre_id, library_id, plays, latest) SELECT new.user_id, tg.genre_id, t.library_id, new.play_count, new.last_played_at FROM track t JOIN track_genre tg ON tg.track_id = t.id WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;

CREATE TRIGGER listening_track_played_again AFTER UPDATE ON play_summary
WHEN new.play_count >= old.play_count AND new.last_played_at >= old.last_played_at AND EXISTS (SELECT 1 FROM track WHERE id = new.track_id AND is_available = 1)
BEGIN
    INSERT INTO listening_library (user_id, library_id, tracks, plays, listening_ms) SELECT new.user_id, t.library_id, 0, new.play_count - old.play_count, (new.play_count - old.play_count) * COALESCE(t.duration_ms, 0) FROM track t WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET tracks = tracks + excluded.tracks, plays = plays + excluded.plays, listening_ms = listening_ms + excluded.listening_ms;
    INSERT INTO listening_album (user_id, album_id, library_id, plays, latest) SELECT new.user_id, t.album_id, t.library_id, new.play_count - old.play_count, new.last_played_at FROM track t WHERE t.id = new.track_id AND t.is_available = 1 AND t.album_id IS NOT NULL ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT new.user_id, ar.id, ar.library_id, new.play_count - old.play_count, new.last_played_at FROM track t JOIN artist ar ON ar.id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = t.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_genre (user_id, genre_id, library_id, plays, latest) SELECT new.user_id, tg.genre_id, t.library_id, new.play_count - old.play_count, new.last_played_at FROM track t JOIN track_genre tg ON tg.track_id = t.id WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;

CREATE TRIGGER listening_track_recounted AFTER UPDATE ON play_summary
WHEN NOT (new.play_count >= old.play_count AND new.last_played_at >= old.last_played_at) AND EXISTS (SELECT 1 FROM track WHERE id = new.track_id AND is_available = 1)
BEGIN
    UPDATE listening_library SET tracks = tracks - 1, plays = plays - old.play_count, listening_ms = listening_ms - (old.play_count) * COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_library WHERE user_id = old.user_id AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND tracks <= 0;
    UPDATE listening_album SET plays = plays - old.play_count WHERE user_id = old.user_id AND album_id = (SELECT album_id FROM track WHERE id = old.track_id);
    UPDATE listening_album SET latest = (SELECT MAX(p2.last_played_at) FROM track t2 JOIN play_summary p2 ON p2.user_id = listening_album.user_id AND p2.track_id = t2.id WHERE t2.album_id = listening_album.album_id AND t2.is_available = 1 AND t2.id <> old.track_id) WHERE listening_album.user_id = old.user_id AND listening_album.album_id = (SELECT album_id FROM track WHERE id = old.track_id) AND listening_album.plays > 0 AND listening_album.latest <= old.last_played_at;
    DELETE FROM listening_album WHERE user_id = old.user_id AND album_id = (SELECT album_id FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE listening_artist SET plays = plays - old.play_count WHERE user_id = old.user_id AND artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1);
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp JOIN track t2 ON t2.id = tp.track_id JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> old.track_id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.user_id = old.user_id AND listening_artist.artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AND listening_artist.plays > 0 AND listening_artist.latest <= old.last_played_at;
    DELETE FROM listening_artist WHERE user_id = old.user_id AND artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AND plays <= 0;
    UPDATE listening_genre SET plays = plays - old.play_count WHERE user_id = old.user_id AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id);
    UPDATE listening_genre SET latest = (SELECT MAX(p2.last_played_at) FROM track_genre g2 JOIN track t2 ON t2.id = g2.track_id JOIN play_summary p2 ON p2.user_id = listening_genre.user_id AND p2.track_id = g2.track_id WHERE g2.genre_id = listening_genre.genre_id AND t2.is_available = 1 AND g2.track_id <> old.track_id) WHERE listening_genre.user_id = old.user_id AND listening_genre.genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND listening_genre.plays > 0 AND listening_genre.latest <= old.last_played_at;
    DELETE FROM listening_genre WHERE user_id = old.user_id AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND plays <= 0;
    INSERT INTO listening_library (user_id, library_id, tracks, plays, listening_ms) SELECT new.user_id, t.library_id, 1, new.play_count, (new.play_count) * COALESCE(t.duration_ms, 0) FROM track t WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET tracks = tracks + excluded.tracks, plays = plays + excluded.plays, listening_ms = listening_ms + excluded.listening_ms;
    INSERT INTO listening_album (user_id, album_id, library_id, plays, latest) SELECT new.user_id, t.album_id, t.library_id, new.play_count, new.last_played_at FROM track t WHERE t.id = new.track_id AND t.is_available = 1 AND t.album_id IS NOT NULL ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT new.user_id, ar.id, ar.library_id, new.play_count, new.last_played_at FROM track t JOIN artist ar ON ar.id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = t.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_genre (user_id, genre_id, library_id, plays, latest) SELECT new.user_id, tg.genre_id, t.library_id, new.play_count, new.last_played_at FROM track t JOIN track_genre tg ON tg.track_id = t.id WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;

CREATE TRIGGER listening_track_unplayed AFTER DELETE ON play_summary
WHEN EXISTS (SELECT 1 FROM account WHERE id = old.user_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE listening_library SET tracks = tracks - 1, plays = plays - old.play_count, listening_ms = listening_ms - (old.play_count) * COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_library WHERE user_id = old.user_id AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND tracks <= 0;
    UPDATE listening_album SET plays = plays - old.play_count WHERE user_id = old.user_id AND album_id = (SELECT album_id FROM track WHERE id = old.track_id);
    UPDATE listening_album SET latest = (SELECT MAX(p2.last_played_at) FROM track t2 JOIN play_summary p2 ON p2.user_id = listening_album.user_id AND p2.track_id = t2.id WHERE t2.album_id = listening_album.album_id AND t2.is_available = 1 AND t2.id <> old.track_id) WHERE listening_album.user_id = old.user_id AND listening_album.album_id = (SELECT album_id FROM track WHERE id = old.track_id) AND listening_album.plays > 0 AND listening_album.latest <= old.last_played_at;
    DELETE FROM listening_album WHERE user_id = old.user_id AND album_id = (SELECT album_id FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE listening_artist SET plays = plays - old.play_count WHERE user_id = old.user_id AND artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1);
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp JOIN track t2 ON t2.id = tp.track_id JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> old.track_id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.user_id = old.user_id AND listening_artist.artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AND listening_artist.plays > 0 AND listening_artist.latest <= old.last_played_at;
    DELETE FROM listening_artist WHERE user_id = old.user_id AND artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AND plays <= 0;
    UPDATE listening_genre SET plays = plays - old.play_count WHERE user_id = old.user_id AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id);
    UPDATE listening_genre SET latest = (SELECT MAX(p2.last_played_at) FROM track_genre g2 JOIN track t2 ON t2.id = g2.track_id JOIN play_summary p2 ON p2.user_id = listening_genre.user_id AND p2.track_id = g2.track_id WHERE g2.genre_id = listening_genre.genre_id AND t2.is_available = 1 AND g2.track_id <> old.track_id) WHERE listening_genre.user_id = old.user_id AND listening_genre.genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND listening_genre.plays > 0 AND listening_genre.latest <= old.last_played_at;
    DELETE FROM listening_genre WHERE user_id = old.user_id AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND plays <= 0;
END;

-- A track that stops being available, changes length or album takes its plays out as it was
-- and puts them back as it is.
CREATE TRIGGER listening_track_changing BEFORE UPDATE OF is_available, duration_ms, album_id, library_id ON track
WHEN old.is_available = 1 AND (old.is_available IS NOT new.is_available OR old.duration_ms IS NOT new.duration_ms OR old.album_id IS NOT new.album_id OR old.library_id IS NOT new.library_id)
BEGIN
    UPDATE listening_library SET tracks = listening_library.tracks - 1, plays = listening_library.plays - ps.play_count, listening_ms = listening_library.listening_ms - ps.play_count * COALESCE(t.duration_ms, 0) FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.id AND t.is_available = 1 AND listening_library.user_id = ps.user_id AND listening_library.library_id = t.library_id;
    DELETE FROM listening_library WHERE tracks <= 0 AND library_id = (SELECT library_id FROM track WHERE id = old.id) AND user_id IN (SELECT user_id FROM play_summary WHERE track_id = old.id);
    UPDATE listening_album SET plays = listening_album.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.id AND t.is_available = 1 AND listening_album.user_id = ps.user_id AND listening_album.album_id = t.album_id;
    UPDATE listening_album SET latest = (SELECT MAX(p2.last_played_at) FROM track t2 JOIN play_summary p2 ON p2.user_id = listening_album.user_id AND p2.track_id = t2.id WHERE t2.album_id = listening_album.album_id AND t2.is_available = 1 AND t2.id <> old.id) WHERE listening_album.album_id = (SELECT album_id FROM track WHERE id = old.id) AND listening_album.plays > 0 AND listening_album.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.id AND ps.user_id = listening_album.user_id);
    DELETE FROM listening_album WHERE plays <= 0 AND album_id = (SELECT album_id FROM track WHERE id = old.id);
    UPDATE listening_artist SET plays = listening_artist.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.id AND t.is_available = 1 AND listening_artist.user_id = ps.user_id AND listening_artist.artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1);
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp JOIN track t2 ON t2.id = tp.track_id JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> old.id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AND listening_artist.plays > 0 AND listening_artist.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.id AND ps.user_id = listening_artist.user_id);
    DELETE FROM listening_artist WHERE plays <= 0 AND artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1);
    UPDATE listening_genre SET plays = listening_genre.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN track_genre tg ON tg.track_id = t.id WHERE ps.track_id = old.id AND t.is_available = 1 AND listening_genre.user_id = ps.user_id AND listening_genre.genre_id = tg.genre_id;
    UPDATE listening_genre SET latest = (SELECT MAX(p2.last_played_at) FROM track_genre g2 JOIN track t2 ON t2.id = g2.track_id JOIN play_summary p2 ON p2.user_id = listening_genre.user_id AND p2.track_id = g2.track_id WHERE g2.genre_id = listening_genre.genre_id AND t2.is_available = 1 AND g2.track_id <> old.id) WHERE listening_genre.genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.id) AND listening_genre.plays > 0 AND listening_genre.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.id AND ps.user_id = listening_genre.user_id);
    DELETE FROM listening_genre WHERE plays <= 0 AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.id);
    UPDATE listening_slot SET plays = listening_slot.plays - x.n, listening_ms = listening_slot.listening_ms - x.n * x.d FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 900000) + 900000) % 900000) / 900000 AS k, t.library_id, COUNT(*) AS n, COALESCE(t.duration_ms, 0) AS d FROM play_event e JOIN track t ON t.id = e.track_id WHERE e.track_id = old.id AND e.submission = 1 AND t.is_available = 1 GROUP BY e.user_id, ((e.played_at) - (((e.played_at) % 900000) + 900000) % 900000) / 900000) x WHERE listening_slot.user_id = x.user_id AND listening_slot.slot = x.k AND listening_slot.library_id = x.library_id;
    DELETE FROM listening_slot WHERE plays <= 0 AND library_id = (SELECT library_id FROM track WHERE id = old.id) AND (user_id, slot) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 900000) + 900000) % 900000) / 900000 FROM play_event e WHERE e.track_id = old.id AND e.submission = 1);
    UPDATE listening_day SET plays = listening_day.plays - x.n, listening_ms = listening_day.listening_ms - x.n * x.d FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AS k, t.library_id, COUNT(*) AS n, COALESCE(t.duration_ms, 0) AS d FROM play_event e JOIN track t ON t.id = e.track_id WHERE e.track_id = old.id AND e.submission = 1 AND t.is_available = 1 GROUP BY e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000) x WHERE listening_day.user_id = x.user_id AND listening_day.day = x.k AND listening_day.library_id = x.library_id;
    DELETE FROM listening_day WHERE plays <= 0 AND library_id = (SELECT library_id FROM track WHERE id = old.id) AND (user_id, day) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 FROM play_event e WHERE e.track_id = old.id AND e.submission = 1);
END;

CREATE TRIGGER listening_track_changed AFTER UPDATE OF is_available, duration_ms, album_id, library_id ON track
WHEN new.is_available = 1 AND (old.is_available IS NOT new.is_available OR old.duration_ms IS NOT new.duration_ms OR old.album_id IS NOT new.album_id OR old.library_id IS NOT new.library_id)
BEGIN
    INSERT INTO listening_library (user_id, library_id, tracks, plays, listening_ms) SELECT ps.user_id, t.library_id, 1, ps.play_count, ps.play_count * COALESCE(t.duration_ms, 0) FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = new.id AND t.is_available = 1 ON CONFLICT DO UPDATE SET tracks = tracks + 1, plays = plays + excluded.plays, listening_ms = listening_ms + excluded.listening_ms;
    INSERT INTO listening_album (user_id, album_id, library_id, plays, latest) SELECT ps.user_id, t.album_id, t.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = new.id AND t.is_available = 1 AND t.album_id IS NOT NULL ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT ps.user_id, ar.id, ar.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN artist ar ON ar.id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = new.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) WHERE ps.track_id = new.id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_genre (user_id, genre_id, library_id, plays, latest) SELECT ps.user_id, tg.genre_id, t.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN track_genre tg ON tg.track_id = t.id WHERE ps.track_id = new.id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_slot (user_id, slot, library_id, plays, listening_ms) SELECT e.user_id, ((e.played_at) - (((e.played_at) % 900000) + 900000) % 900000) / 900000, t.library_id, COUNT(*), COUNT(*) * COALESCE(t.duration_ms, 0) FROM play_event e JOIN track t ON t.id = e.track_id WHERE e.track_id = new.id AND e.submission = 1 AND t.is_available = 1 GROUP BY e.user_id, ((e.played_at) - (((e.played_at) % 900000) + 900000) % 900000) / 900000 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, listening_ms = listening_ms + excluded.listening_ms;
    INSERT INTO listening_day (user_id, day, library_id, plays, listening_ms) SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, t.library_id, COUNT(*), COUNT(*) * COALESCE(t.duration_ms, 0) FROM play_event e JOIN track t ON t.id = e.track_id WHERE e.track_id = new.id AND e.submission = 1 AND t.is_available = 1 GROUP BY e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, listening_ms = listening_ms + excluded.listening_ms;
END;

CREATE TRIGGER listening_track_deleting BEFORE DELETE ON track
WHEN old.is_available = 1
BEGIN
    UPDATE listening_library SET tracks = listening_library.tracks - 1, plays = listening_library.plays - ps.play_count, listening_ms = listening_library.listening_ms - ps.play_count * COALESCE(t.duration_ms, 0) FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.id AND t.is_available = 1 AND listening_library.user_id = ps.user_id AND listening_library.library_id = t.library_id;
    DELETE FROM listening_library WHERE tracks <= 0 AND library_id = (SELECT library_id FROM track WHERE id = old.id) AND user_id IN (SELECT user_id FROM play_summary WHERE track_id = old.id);
    UPDATE listening_album SET plays = listening_album.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.id AND t.is_available = 1 AND listening_album.user_id = ps.user_id AND listening_album.album_id = t.album_id;
    UPDATE listening_album SET latest = (SELECT MAX(p2.last_played_at) FROM track t2 JOIN play_summary p2 ON p2.user_id = listening_album.user_id AND p2.track_id = t2.id WHERE t2.album_id = listening_album.album_id AND t2.is_available = 1 AND t2.id <> old.id) WHERE listening_album.album_id = (SELECT album_id FROM track WHERE id = old.id) AND listening_album.plays > 0 AND listening_album.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.id AND ps.user_id = listening_album.user_id);
    DELETE FROM listening_album WHERE plays <= 0 AND album_id = (SELECT album_id FROM track WHERE id = old.id);
    UPDATE listening_artist SET plays = listening_artist.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.id AND t.is_available = 1 AND listening_artist.user_id = ps.user_id AND listening_artist.artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1);
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp JOIN track t2 ON t2.id = tp.track_id JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> old.id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AND listening_artist.plays > 0 AND listening_artist.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.id AND ps.user_id = listening_artist.user_id);
    DELETE FROM listening_artist WHERE plays <= 0 AND artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1);
    UPDATE listening_genre SET plays = listening_genre.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN track_genre tg ON tg.track_id = t.id WHERE ps.track_id = old.id AND t.is_available = 1 AND listening_genre.user_id = ps.user_id AND listening_genre.genre_id = tg.genre_id;
    UPDATE listening_genre SET latest = (SELECT MAX(p2.last_played_at) FROM track_genre g2 JOIN track t2 ON t2.id = g2.track_id JOIN play_summary p2 ON p2.user_id = listening_genre.user_id AND p2.track_id = g2.track_id WHERE g2.genre_id = listening_genre.genre_id AND t2.is_available = 1 AND g2.track_id <> old.id) WHERE listening_genre.genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.id) AND listening_genre.plays > 0 AND listening_genre.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.id AND ps.user_id = listening_genre.user_id);
    DELETE FROM listening_genre WHERE plays <= 0 AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.id);
    UPDATE listening_slot SET plays = listening_slot.plays - x.n, listening_ms = listening_slot.listening_ms - x.n * x.d FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 900000) + 900000) % 900000) / 900000 AS k, t.library_id, COUNT(*) AS n, COALESCE(t.duration_ms, 0) AS d FROM play_event e JOIN track t ON t.id = e.track_id WHERE e.track_id = old.id AND e.submission = 1 AND t.is_available = 1 GROUP BY e.user_id, ((e.played_at) - (((e.played_at) % 900000) + 900000) % 900000) / 900000) x WHERE listening_slot.user_id = x.user_id AND listening_slot.slot = x.k AND listening_slot.library_id = x.library_id;
    DELETE FROM listening_slot WHERE plays <= 0 AND library_id = (SELECT library_id FROM track WHERE id = old.id) AND (user_id, slot) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 900000) + 900000) % 900000) / 900000 FROM play_event e WHERE e.track_id = old.id AND e.submission = 1);
    UPDATE listening_day SET plays = listening_day.plays - x.n, listening_ms = listening_day.listening_ms - x.n * x.d FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AS k, t.library_id, COUNT(*) AS n, COALESCE(t.duration_ms, 0) AS d FROM play_event e JOIN track t ON t.id = e.track_id WHERE e.track_id = old.id AND e.submission = 1 AND t.is_available = 1 GROUP BY e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000) x WHERE listening_day.user_id = x.user_id AND listening_day.day = x.k AND listening_day.library_id = x.library_id;
    DELETE FROM listening_day WHERE plays <= 0 AND library_id = (SELECT library_id FROM track WHERE id = old.id) AND (user_id, day) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 FROM play_event e WHERE e.track_id = old.id AND e.submission = 1);
END;

-- A credit that becomes the track's first artist moves its plays from the artist first before;
-- a first credit removed moves them to the one first now. Credits are inserted and deleted,
-- never changed in place.
CREATE TRIGGER listening_first_artist_added AFTER INSERT ON track_participant
WHEN new.role = 'artist' AND EXISTS (SELECT 1 FROM track WHERE id = new.track_id AND is_available = 1) AND new.position < COALESCE((SELECT MIN(position) FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND rowid <> new.rowid), 9223372036854775807)
BEGIN
    UPDATE listening_artist SET plays = listening_artist.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = new.track_id AND t.is_available = 1 AND listening_artist.user_id = ps.user_id AND listening_artist.artist_id = (SELECT artist_id FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND rowid <> new.rowid ORDER BY position LIMIT 1);
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp JOIN track t2 ON t2.id = tp.track_id JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> new.track_id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.artist_id = (SELECT artist_id FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND rowid <> new.rowid ORDER BY position LIMIT 1) AND listening_artist.plays > 0 AND listening_artist.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = new.track_id AND ps.user_id = listening_artist.user_id);
    DELETE FROM listening_artist WHERE plays <= 0 AND artist_id = (SELECT artist_id FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND rowid <> new.rowid ORDER BY position LIMIT 1);
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT ps.user_id, ar.id, ar.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN artist ar ON ar.id = new.artist_id WHERE ps.track_id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;

CREATE TRIGGER listening_first_artist_removed AFTER DELETE ON track_participant
WHEN old.role = 'artist' AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1) AND old.position < COALESCE((SELECT MIN(position) FROM track_participant WHERE track_id = old.track_id AND role = 'artist'), 9223372036854775807)
BEGIN
    UPDATE listening_artist SET plays = listening_artist.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.track_id AND t.is_available = 1 AND listening_artist.user_id = ps.user_id AND listening_artist.artist_id = old.artist_id;
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp JOIN track t2 ON t2.id = tp.track_id JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> old.track_id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.artist_id = old.artist_id AND listening_artist.plays > 0 AND listening_artist.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.track_id AND ps.user_id = listening_artist.user_id);
    DELETE FROM listening_artist WHERE plays <= 0 AND artist_id = old.artist_id;
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT ps.user_id, ar.id, ar.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN artist ar ON ar.id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) WHERE ps.track_id = old.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;

-- A genre link added to or taken from a played, available track.
CREATE TRIGGER listening_genre_added AFTER INSERT ON track_genre
WHEN EXISTS (SELECT 1 FROM track WHERE id = new.track_id AND is_available = 1)
BEGIN
    INSERT INTO listening_genre (user_id, genre_id, library_id, plays, latest) SELECT ps.user_id, tg.genre_id, t.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN track_genre tg ON tg.track_id = t.id WHERE ps.track_id = new.track_id AND t.is_available = 1 AND tg.genre_id = new.genre_id ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;

CREATE TRIGGER listening_genre_removed AFTER DELETE ON track_genre
WHEN EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE listening_genre SET plays = listening_genre.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.track_id AND t.is_available = 1 AND listening_genre.user_id = ps.user_id AND listening_genre.genre_id = old.genre_id;
    UPDATE listening_genre SET latest = (SELECT MAX(p2.last_played_at) FROM track_genre g2 JOIN track t2 ON t2.id = g2.track_id JOIN play_summary p2 ON p2.user_id = listening_genre.user_id AND p2.track_id = g2.track_id WHERE g2.genre_id = listening_genre.genre_id AND t2.is_available = 1 AND g2.track_id <> old.track_id) WHERE listening_genre.genre_id = old.genre_id AND listening_genre.plays > 0 AND listening_genre.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.track_id AND ps.user_id = listening_genre.user_id);
    DELETE FROM listening_genre WHERE plays <= 0 AND genre_id = old.genre_id;
END;
