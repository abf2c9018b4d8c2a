-- A deletion step (library/lifecycle/library_purge.cpp) deletes the plays, play summaries,
-- genre links, participants and credits of its tracks with one grouped statement per table
-- before the track rows, with its account of the plays and of the summaries already taken.
--
-- The play and play-summary triggers leave a marked account's rows to the step
-- (summary_batch_play_deletion), but they asked first whether the account and the track still
-- stand: two lookups for each of the half million plays of a large library before the test that
-- ends them. The mark is now tested first; what the triggers do is unchanged.
--
-- The genre-link and participant triggers that count a removed link into the listening
-- summaries, the mixes' day rows and the attention counts now leave the links of a library whose
-- step is under way (summary_batch_deletion) to the step as the track triggers do. Left to the
-- track rows' cascade, the links went a track at a time, each track's own foreign-key actions
-- seeking them, and the triggers ran for every link only to find its track gone.
--
-- Each trigger is made again from its newest definition (20270118000000 for the plays and the
-- play summaries; 20261229000001, 20261230120001, 20270108000000 and 20270110000000 for the
-- links), with only the test put in or moved.

DROP TRIGGER listening_play_removed;
CREATE TRIGGER listening_play_removed AFTER DELETE ON play_event
WHEN old.submission = 1 AND NOT EXISTS (SELECT 1 FROM summary_batch_play_deletion WHERE user_id = old.user_id) AND EXISTS (SELECT 1 FROM account WHERE id = old.user_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE listening_slot SET plays = plays - 1, listening_ms = listening_ms - COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND slot = ((old.played_at) - (((old.played_at) % 900000) + 900000) % 900000) / 900000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_slot WHERE user_id = old.user_id AND slot = ((old.played_at) - (((old.played_at) % 900000) + 900000) % 900000) / 900000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE listening_day SET plays = plays - 1, listening_ms = listening_ms - COALESCE((SELECT duration_ms FROM track WHERE id = old.track_id), 0) WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id);
    DELETE FROM listening_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND library_id = (SELECT library_id FROM track WHERE id = old.track_id) AND plays <= 0;
END;

DROP TRIGGER mix_play_removed;
CREATE TRIGGER mix_play_removed AFTER DELETE ON play_event
WHEN old.submission = 1 AND NOT EXISTS (SELECT 1 FROM summary_batch_play_deletion WHERE user_id = old.user_id) AND EXISTS (SELECT 1 FROM account WHERE id = old.user_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE mix_year_day SET plays = plays - 1 WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND (library_id, year) = (SELECT library_id, year FROM track WHERE id = old.track_id);
    DELETE FROM mix_year_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND (library_id, year) = (SELECT library_id, year FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE mix_genre_day SET plays = plays - 1 WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id);
    DELETE FROM mix_genre_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND plays <= 0;
END;

DROP TRIGGER listening_track_unplayed;
CREATE TRIGGER listening_track_unplayed AFTER DELETE ON play_summary
WHEN NOT EXISTS (SELECT 1 FROM summary_batch_play_deletion WHERE user_id = old.user_id) AND EXISTS (SELECT 1 FROM account WHERE id = old.user_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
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

DROP TRIGGER mix_genre_removed;
CREATE TRIGGER mix_genre_removed AFTER DELETE ON track_genre
WHEN NOT EXISTS (SELECT 1 FROM summary_batch_deletion WHERE library_id = old.library_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE mix_genre_day SET plays = mix_genre_day.plays - x.n FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AS k, COUNT(*) AS n FROM play_event e WHERE e.track_id = old.track_id AND e.submission = 1 GROUP BY e.user_id, k) x WHERE mix_genre_day.user_id = x.user_id AND mix_genre_day.day = x.k AND mix_genre_day.genre_id = old.genre_id;
    DELETE FROM mix_genre_day WHERE (user_id, day, genre_id) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, old.genre_id FROM play_event e WHERE e.track_id = old.track_id AND e.submission = 1) AND plays <= 0;
END;

DROP TRIGGER listening_genre_removed;
CREATE TRIGGER listening_genre_removed AFTER DELETE ON track_genre
WHEN NOT EXISTS (SELECT 1 FROM summary_batch_deletion WHERE library_id = old.library_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE listening_genre SET plays = listening_genre.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.track_id AND t.is_available = 1 AND listening_genre.user_id = ps.user_id AND listening_genre.genre_id = old.genre_id;
    UPDATE listening_genre SET latest = (SELECT MAX(p2.last_played_at) FROM track_genre g2 CROSS JOIN track t2 ON t2.id = g2.track_id CROSS JOIN play_summary p2 ON p2.user_id = listening_genre.user_id AND p2.track_id = g2.track_id WHERE g2.genre_id = listening_genre.genre_id AND t2.is_available = 1 AND g2.track_id <> old.track_id) WHERE listening_genre.genre_id = old.genre_id AND listening_genre.plays > 0 AND listening_genre.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.track_id AND ps.user_id = listening_genre.user_id);
    DELETE FROM listening_genre WHERE plays <= 0 AND genre_id = old.genre_id;
END;

DROP TRIGGER attention_artist_uncredited;
CREATE TRIGGER attention_artist_uncredited AFTER DELETE ON track_participant WHEN old.role = 'artist' AND NOT EXISTS (SELECT 1 FROM summary_batch_deletion WHERE library_id = old.library_id) AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = old.track_id)
BEGIN
    UPDATE attention_count SET missing_artist = missing_artist + 1
    WHERE library_id = (SELECT t.library_id FROM track t WHERE t.id = old.track_id AND t.is_available = 1)
    AND NOT EXISTS (SELECT 1 FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist');
END;

DROP TRIGGER listening_first_artist_removed;
CREATE TRIGGER listening_first_artist_removed AFTER DELETE ON track_participant
WHEN old.role = 'artist' AND NOT EXISTS (SELECT 1 FROM summary_batch_deletion WHERE library_id = old.library_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1) AND old.position < COALESCE((SELECT MIN(position) FROM track_participant WHERE track_id = old.track_id AND role = 'artist'), 9223372036854775807)
BEGIN
    UPDATE listening_artist SET plays = listening_artist.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.track_id AND t.is_available = 1 AND listening_artist.user_id = ps.user_id AND listening_artist.artist_id = old.artist_id;
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp CROSS JOIN track t2 ON t2.id = tp.track_id CROSS JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> old.track_id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.artist_id = old.artist_id AND listening_artist.plays > 0 AND listening_artist.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.track_id AND ps.user_id = listening_artist.user_id);
    DELETE FROM listening_artist WHERE plays <= 0 AND artist_id = old.artist_id;
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT ps.user_id, ar.id, ar.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN artist ar ON ar.id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) WHERE ps.track_id = old.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;
