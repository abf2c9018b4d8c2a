-- A track's credits are read by the track, its roles in order (the first artist, the credit
-- lists) and by the artist. As a table with row ids they were five trees: the rows, the credit's
-- key, the order key (track, role, position), its covering copy with the artist, and the artist's
-- index; each credit written or deleted touched a page of every one. Kept in the order key they
-- are three: the rows themselves in (track, role, position) order, which every read by the track
-- walks with the artist at hand, the credit's key (the conflict target of every insert), and the
-- artist's index. Rows are copied verbatim, columns in their order.
--
-- Dropping the old table leaves the statements of other tables' triggers and a view naming it;
-- the rename must not look for it in them meanwhile (they name the new table once it is renamed).
-- The triggers on the credits go with the old table and are made again as they were, except that
-- a table kept in key order has no row id: "another credit than the new one" is said by the
-- position, which together with the track and the role ('artist') those conditions already test
-- is the new row's key.

PRAGMA legacy_alter_table = ON;

CREATE TABLE track_participant_new (
    track_id TEXT NOT NULL,
    artist_id TEXT NOT NULL,
    library_id TEXT NOT NULL,
    role TEXT NOT NULL CHECK (length(trim(role)) > 0),
    sub_role TEXT NOT NULL DEFAULT '',
    position INTEGER NOT NULL CHECK (position >= 0),
    sort_name TEXT,
    PRIMARY KEY (track_id, role, position),
    UNIQUE (track_id, artist_id, role, sub_role),
    FOREIGN KEY (track_id, library_id) REFERENCES track (id, library_id) ON DELETE CASCADE,
    FOREIGN KEY (artist_id, library_id) REFERENCES artist (id, library_id) ON DELETE CASCADE
) STRICT, WITHOUT ROWID;

INSERT INTO track_participant_new (track_id, artist_id, library_id, role, sub_role, position,
                                   sort_name)
    SELECT track_id, artist_id, library_id, role, sub_role, position, sort_name
    FROM track_participant ORDER BY track_id, role, position;

DROP TABLE track_participant;
ALTER TABLE track_participant_new RENAME TO track_participant;

PRAGMA legacy_alter_table = OFF;

CREATE INDEX track_participant_artist_idx ON track_participant (artist_id, role, library_id);

CREATE TRIGGER attention_credit_changing BEFORE UPDATE OF track_id, role ON track_participant
WHEN old.track_id IS NOT new.track_id OR old.role IS NOT new.role
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.track_id, NULL, NULL, NULL, NULL, NULL, -1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (CASE WHEN new.track_id IS NOT old.track_id THEN new.track_id END, NULL, NULL, NULL, NULL, NULL, -1);
END;

CREATE TRIGGER attention_credit_changed AFTER UPDATE OF track_id, role ON track_participant
WHEN old.track_id IS NOT new.track_id OR old.role IS NOT new.role
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.track_id, NULL, NULL, NULL, NULL, NULL, 1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (CASE WHEN new.track_id IS NOT old.track_id THEN new.track_id END, NULL, NULL, NULL, NULL, NULL, 1);
END;

CREATE TRIGGER attention_artist_credited AFTER INSERT ON track_participant WHEN new.role = 'artist' AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = new.track_id)
BEGIN
    UPDATE attention_count SET missing_artist = missing_artist - 1
    WHERE library_id = (SELECT t.library_id FROM track t WHERE t.id = new.track_id AND t.is_available = 1)
    AND (SELECT COUNT(*) FROM track_participant tp WHERE tp.track_id = new.track_id AND tp.role = 'artist') = 1;
END;

CREATE TRIGGER duplicate_inputs_credit_removed AFTER DELETE ON track_participant
WHEN old.role = 'artist'
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (old.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER duplicate_inputs_credit_changed AFTER UPDATE OF track_id, artist_id, role, library_id ON track_participant
WHEN (old.role = 'artist' OR new.role = 'artist') AND (old.track_id IS NOT new.track_id
    OR old.artist_id IS NOT new.artist_id OR old.role IS NOT new.role OR old.library_id IS NOT new.library_id)
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (old.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
    INSERT INTO duplicate_inputs (library_id, version) SELECT new.library_id, 1
    WHERE new.library_id IS NOT old.library_id
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER listening_first_artist_added AFTER INSERT ON track_participant
WHEN new.role = 'artist' AND EXISTS (SELECT 1 FROM play_summary WHERE track_id = new.track_id) AND EXISTS (SELECT 1 FROM track WHERE id = new.track_id AND is_available = 1) AND new.position < COALESCE((SELECT MIN(position) FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND position <> new.position), 9223372036854775807)
BEGIN
    UPDATE listening_artist SET plays = listening_artist.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = new.track_id AND t.is_available = 1 AND listening_artist.user_id = ps.user_id AND listening_artist.artist_id = (SELECT artist_id FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND position <> new.position ORDER BY position LIMIT 1);
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp CROSS JOIN track t2 ON t2.id = tp.track_id CROSS JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> new.track_id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.artist_id = (SELECT artist_id FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND position <> new.position ORDER BY position LIMIT 1) AND listening_artist.plays > 0 AND listening_artist.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = new.track_id AND ps.user_id = listening_artist.user_id);
    DELETE FROM listening_artist WHERE plays <= 0 AND artist_id = (SELECT artist_id FROM track_participant WHERE track_id = new.track_id AND role = 'artist' AND position <> new.position ORDER BY position LIMIT 1);
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT ps.user_id, ar.id, ar.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN artist ar ON ar.id = new.artist_id WHERE ps.track_id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;

CREATE TRIGGER duplicate_inputs_credit_added AFTER INSERT ON track_participant
WHEN new.role = 'artist' AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = new.track_id)
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (new.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER attention_artist_uncredited AFTER DELETE ON track_participant WHEN old.role = 'artist' AND NOT EXISTS (SELECT 1 FROM summary_batch_deletion WHERE library_id = old.library_id) AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = old.track_id)
BEGIN
    UPDATE attention_count SET missing_artist = missing_artist + 1
    WHERE library_id = (SELECT t.library_id FROM track t WHERE t.id = old.track_id AND t.is_available = 1)
    AND NOT EXISTS (SELECT 1 FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist');
END;

CREATE TRIGGER listening_first_artist_removed AFTER DELETE ON track_participant
WHEN old.role = 'artist' AND NOT EXISTS (SELECT 1 FROM summary_batch_deletion WHERE library_id = old.library_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1) AND old.position < COALESCE((SELECT MIN(position) FROM track_participant WHERE track_id = old.track_id AND role = 'artist'), 9223372036854775807)
BEGIN
    UPDATE listening_artist SET plays = listening_artist.plays - ps.play_count FROM play_summary ps JOIN track t ON t.id = ps.track_id WHERE ps.track_id = old.track_id AND t.is_available = 1 AND listening_artist.user_id = ps.user_id AND listening_artist.artist_id = old.artist_id;
    UPDATE listening_artist SET latest = (SELECT MAX(p2.last_played_at) FROM track_participant tp CROSS JOIN track t2 ON t2.id = tp.track_id CROSS JOIN play_summary p2 ON p2.user_id = listening_artist.user_id AND p2.track_id = tp.track_id WHERE tp.artist_id = listening_artist.artist_id AND tp.role = 'artist' AND t2.is_available = 1 AND tp.track_id <> old.track_id AND tp.position = (SELECT MIN(p3.position) FROM track_participant p3 WHERE p3.track_id = tp.track_id AND p3.role = 'artist')) WHERE listening_artist.artist_id = old.artist_id AND listening_artist.plays > 0 AND listening_artist.latest <= (SELECT ps.last_played_at FROM play_summary ps WHERE ps.track_id = old.track_id AND ps.user_id = listening_artist.user_id);
    DELETE FROM listening_artist WHERE plays <= 0 AND artist_id = old.artist_id;
    INSERT INTO listening_artist (user_id, artist_id, library_id, plays, latest) SELECT ps.user_id, ar.id, ar.library_id, ps.play_count, ps.last_played_at FROM play_summary ps JOIN track t ON t.id = ps.track_id JOIN artist ar ON ar.id = (SELECT tp.artist_id FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist' ORDER BY tp.position LIMIT 1) WHERE ps.track_id = old.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays, latest = MAX(latest, excluded.latest);
END;
