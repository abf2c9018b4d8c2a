-- An account's deletion takes its plays oldest first in paced batches, and each step takes their
-- share out of the listening summaries, the mixes' per-day plays and the play summaries with one
-- grouped statement per summary (services/accounts/accounts.cpp), in place of the statements the
-- play and play-summary triggers run for every deleted play and every recounted track: about a
-- second of the write lock at a heavy listener's size. While a step deletes the plays it names
-- their account here, and the triggers leave that account's rows to it. The row is written and
-- removed inside the step's own transaction, so no other connection ever sees it and a crash
-- leaves none.
CREATE TABLE summary_batch_play_deletion (
    user_id TEXT PRIMARY KEY NOT NULL
) STRICT, WITHOUT ROWID;

-- The four triggers as they stood, each told to leave a marked account's rows to its step.

DROP TRIGGER listening_play_removed;
CREATE TRIGGER listening_play_removed AFTER DELETE ON play_event
WHEN old.submission = 1 AND EXISTS (SELECT 1 FROM account WHERE id = old.user_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1) AND NOT EXISTS (SELECT 1 FROM summary_batch_play_deletion WHERE user_id = old.user_id)
BEGIN
    UPDATE listening_slot SET plays = plays - 1, listening_ms = listening_ms - COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND slot = ((old.played_at) - (((old.played_at) % 900000) + 900000) % 900000) / 900000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_slot WHERE user_id = old.user_id AND slot = ((old.played_at) - (((old.played_at) % 900000) + 900000) % 900000) / 900000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE listening_day SET plays = plays - 1, listening_ms = listening_ms - COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND plays <= 0;
END;

DROP TRIGGER mix_play_removed;
CREATE TRIGGER mix_play_removed AFTER DELETE ON play_event
WHEN old.submission = 1 AND EXISTS (SELECT 1 FROM account WHERE id = old.user_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1) AND NOT EXISTS (SELECT 1 FROM summary_batch_play_deletion WHERE user_id = old.user_id)
BEGIN
    UPDATE mix_year_day SET plays = plays - 1 WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND (library_id, year) = (SELECT library_id, year FROM track WHERE id = old.track_id);
    DELETE FROM mix_year_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND (library_id, year) = (SELECT library_id, year FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE mix_genre_day SET plays = plays - 1 WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id);
    DELETE FROM mix_genre_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND plays <= 0;
END;

DROP TRIGGER listening_track_recounted;
CREATE TRIGGER listening_track_recounted AFTER UPDATE ON play_summary
WHEN NOT (new.play_count >= old.play_count AND new.last_played_at >= old.last_played_at) AND EXISTS (SELECT 1 FROM track WHERE id = new.track_id AND is_available = 1) AND NOT EXISTS (SELECT 1 FROM summary_batch_play_deletion WHERE user_id = old.user_id)
BEGIN
    UPDATE listening_library SET tracks = tracks - 1, plays = plays - old.play_count, listening_ms = listening_ms - (old.play_count) * COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_library WHERE user_id = old.user_id AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND tracks <= 0;
    UPDATE listening_album SET plays = plays - old.play_count WHERE user_id = old.user_id AND album_id = (SELECT album_id FROM track WHERE id = old.track_id);
    UPDATE listening_album SET latest = (SELECT MAX(p2.last_played_at) FROM track t2 CROSS JOIN play_summary p2 ON p2.user_id = listening_album.user_id AND p2.track_id = t2.id WHERE t2.album_id = listening_album.album_id AND t2.is_available = 1 AND t2.id <> old.track_id) WHERE listening_album.user_id = old.user_id AND listening_album.album_id = (SELECT album_id FROM track WHERE id = old.track_id) AND listening_album.plays > 0 AND listening_album.latest <= old.last_played_at;
    DELETE FROM listening_album WHERE user_id = old.user_id AND album_id = (SELECT album_id FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE listening_artist SET plays = plays - old.play_count WHERE user_id = old.user_id AND artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1);
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp CROSS JOIN track t2 ON t2.id = tp.track_id CROSS JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> old.track_id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.user_id = old.user_id AND listening_artist.artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AND listening_artist.plays > 0 AND listening_artist.latest <= old.last_played_at;
    DELETE FROM listening_artist WHERE user_id = old.user_id AND artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AND plays <= 0;
    UPDATE listening_genre SET plays = plays - old.play_count WHERE user_id = old.user_id AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id);
    UPDATE listening_genre SET latest = (SELECT MAX(p2.last_played_at) FROM track_genre g2 CROSS JOIN track t2 ON t2.id = g2.track_id CROSS JOIN play_summary p2 ON p2.user_id = listening_genre.user_id AND p2.track_id = g2.track_id WHERE g2.genre_id = listening_genre.genre_id AND t2.is_available = 1 AND g2.track_id <> old.track_id) WHERE listening_genre.user_id = old.user_id AND listening_genre.genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND listening_genre.plays > 0 AND listening_genre.latest <= old.last_played_at;
    DELETE FROM listening_genre WHERE user_id = old.user_id AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND plays <= 0;
    INSERT INTO listening_library (user_id, library_id, tracks, plays, listening_ms) SELECT new.user_id, t.library_id, 1, new.play_count, (new.play_count) * COALESCE(t.duration_ms, 0) FROM track t WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET tracks = tracks + excluded.tracks, plays = plays + excluded.plays, listening_ms = listening_ms + excluded.listening_ms;
    INSERT INTO listening_album (user_id, album_id, library_id, plays, latest) SELECT new.user_id, t.album_id, t.library_id, new.play_count, new.last_played_at FROM track t WHERE t.id = new.track_id AND t.is_available = 1 AND t.album_id IS NOT NULL ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT new.user_id, ar.id, ar.library_id, new.play_count, new.last_played_at FROM track t JOIN artist ar ON ar.id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = t.id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
    INSERT INTO listening_genre (user_id, genre_id, library_id, plays, latest) SELECT new.user_id, tg.genre_id, t.library_id, new.play_count, new.last_played_at FROM track t JOIN track_genre tg ON tg.track_id = t.id WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;

DROP TRIGGER listening_track_unplayed;
CREATE TRIGGER listening_track_unplayed AFTER DELETE ON play_summary
WHEN EXISTS (SELECT 1 FROM account WHERE id = old.user_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1) AND NOT EXISTS (SELECT 1 FROM summary_batch_play_deletion WHERE user_id = old.user_id)
BEGIN
    UPDATE listening_library SET tracks = tracks - 1, plays = plays - old.play_count, listening_ms = listening_ms - (old.play_count) * COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_library WHERE user_id = old.user_id AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND tracks <= 0;
    UPDATE listening_album SET plays = plays - old.play_count WHERE user_id = old.user_id AND album_id = (SELECT album_id FROM track WHERE id = old.track_id);
    UPDATE listening_album SET latest = (SELECT MAX(p2.last_played_at) FROM track t2 CROSS JOIN play_summary p2 ON p2.user_id = listening_album.user_id AND p2.track_id = t2.id WHERE t2.album_id = listening_album.album_id AND t2.is_available = 1 AND t2.id <> old.track_id) WHERE listening_album.user_id = old.user_id AND listening_album.album_id = (SELECT album_id FROM track WHERE id = old.track_id) AND listening_album.plays > 0 AND listening_album.latest <= old.last_played_at;
    DELETE FROM listening_album WHERE user_id = old.user_id AND album_id = (SELECT album_id FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE listening_artist SET plays = plays - old.play_count WHERE user_id = old.user_id AND artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1);
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp CROSS JOIN track t2 ON t2.id = tp.track_id CROSS JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> old.track_id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.user_id = old.user_id AND listening_artist.artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AND listening_artist.plays > 0 AND listening_artist.latest <= old.last_played_at;
    DELETE FROM listening_artist WHERE user_id = old.user_id AND artist_id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) AND plays <= 0;
    UPDATE listening_genre SET plays = plays - old.play_count WHERE user_id = old.user_id AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id);
    UPDATE listening_genre SET latest = (SELECT MAX(p2.last_played_at) FROM track_genre g2 CROSS JOIN track t2 ON t2.id = g2.track_id CROSS JOIN play_summary p2 ON p2.user_id = listening_genre.user_id AND p2.track_id = g2.track_id WHERE g2.genre_id = listening_genre.genre_id AND t2.is_available = 1 AND g2.track_id <> old.track_id) WHERE listening_genre.user_id = old.user_id AND listening_genre.genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND listening_genre.plays > 0 AND listening_genre.latest <= old.last_played_at;
    DELETE FROM listening_genre WHERE user_id = old.user_id AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND plays <= 0;
END;
