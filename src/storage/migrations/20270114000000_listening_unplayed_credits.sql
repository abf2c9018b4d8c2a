-- A track no one has played has no share in the listening summaries, so a credit or a genre link
-- written for it changes none of them: the triggers that move a track's plays to its new first
-- artist, or count them for its new genre, now look for the track's play summary first and stop
-- there when it has none. Every new file of a scan is such a track, and the first artist's four
-- statements were a seventh of the scan writer's time per file. Each trigger is made again from
-- its newest definition (the first artist's from 20270110000000, the genre's from 20261226000000)
-- with only that test put in front of its condition.

DROP TRIGGER listening_first_artist_added;
CREATE TRIGGER listening_first_artist_added AFTER INSERT ON track_participant
WHEN new.role = 'artist' AND EXISTS (SELECT 1 FROM play_summary WHERE track_id = new.track_id) AND EXISTS (SELECT 1 FROM track WHERE id = new.track_id AND is_available = 1) AND new.position < COALESCE((SELECT MIN(position) FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND rowid <> new.rowid), 9223372036854775807)
BEGIN
    UPDATE listening_artist SET plays = listening_artist.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = new.track_id AND t.is_available = 1 AND listening_artist.user_id = ps.user_id AND listening_artist.artist_id = (SELECT artist_id FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND rowid <> new.rowid ORDER BY position LIMIT 1);
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp CROSS JOIN track t2 ON t2.id = tp.track_id CROSS JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> new.track_id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.artist_id = (SELECT artist_id FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND rowid <> new.rowid ORDER BY position LIMIT 1) AND listening_artist.plays > 0 AND listening_artist.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = new.track_id AND ps.user_id = listening_artist.user_id);
    DELETE FROM listening_artist WHERE plays <= 0 AND artist_id = (SELECT artist_id FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND rowid <> new.rowid ORDER BY position LIMIT 1);
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT ps.user_id, ar.id, ar.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN artist ar ON ar.id = new.artist_id WHERE ps.track_id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;

DROP TRIGGER listening_genre_added;
CREATE TRIGGER listening_genre_added AFTER INSERT ON track_genre
WHEN EXISTS (SELECT 1 FROM play_summary WHERE track_id = new.track_id) AND EXISTS (SELECT 1 FROM track WHERE id = new.track_id AND is_available = 1)
BEGIN
    INSERT INTO listening_genre (user_id, genre_id, library_id, plays, latest) SELECT ps.user_id, tg.genre_id, t.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN track_genre tg ON tg.track_id = t.id WHERE ps.track_id = new.track_id AND t.is_available = 1 AND tg.genre_id = new.genre_id ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;
