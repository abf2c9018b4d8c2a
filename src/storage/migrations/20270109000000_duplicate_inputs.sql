-- A number per library that moves whenever something the probable-copies grouping reads moves:
-- a track's title, length, availability or library, a corrected title, an artist credit, a track
-- added or removed. The grouping reads every available track of the library (half a second at
-- 100,000 tracks), and it was read again after every commit that wrote one of its tables, so a
-- correction of a year or a track number, which changes no group, made the next summary slow.
-- It is now kept until this number moves. The number itself means nothing but "changed".

CREATE TABLE duplicate_inputs (
    library_id TEXT PRIMARY KEY NOT NULL,
    version INTEGER NOT NULL
) STRICT, WITHOUT ROWID;

INSERT INTO duplicate_inputs (library_id, version) SELECT id, 1 FROM library;

CREATE TRIGGER duplicate_inputs_track_added AFTER INSERT ON track
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (new.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER duplicate_inputs_track_removed AFTER DELETE ON track
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (old.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER duplicate_inputs_track_changed AFTER UPDATE OF title, duration_ms, is_available, library_id ON track
WHEN old.title IS NOT new.title OR old.duration_ms IS NOT new.duration_ms
    OR old.is_available IS NOT new.is_available OR old.library_id IS NOT new.library_id
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (old.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
    INSERT INTO duplicate_inputs (library_id, version) SELECT new.library_id, 1
    WHERE new.library_id IS NOT old.library_id
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER duplicate_inputs_title_corrected AFTER INSERT ON track_override
WHEN new.title IS NOT NULL
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (new.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER duplicate_inputs_title_correction_removed AFTER DELETE ON track_override
WHEN old.title IS NOT NULL
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (old.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER duplicate_inputs_title_correction_changed AFTER UPDATE OF title, track_id, library_id ON track_override
WHEN old.title IS NOT new.title OR old.track_id IS NOT new.track_id OR old.library_id IS NOT new.library_id
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (old.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
    INSERT INTO duplicate_inputs (library_id, version) SELECT new.library_id, 1
    WHERE new.library_id IS NOT old.library_id
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
END;

CREATE TRIGGER duplicate_inputs_credit_added AFTER INSERT ON track_participant
WHEN new.role = 'artist'
BEGIN
    INSERT INTO duplicate_inputs (library_id, version) VALUES (new.library_id, 1)
    ON CONFLICT (library_id) DO UPDATE SET version = version + 1;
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

CREATE TRIGGER duplicate_inputs_library_removed AFTER DELETE ON library
BEGIN
    DELETE FROM duplicate_inputs WHERE library_id = old.id;
END;
