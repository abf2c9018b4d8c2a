-- The submitted plays of available tracks per account and UTC day, per library and year of the
-- track (mix_year_day) and per genre row linked to it (mix_genre_day), which the mixes list ranks
-- its decades and genres by: the last 90 days' plays are the whole days' rows plus the plays of
-- the part of a day the window starts in, instead of every play of the window with its track row
-- and genre links. Each row carries its library, so that a read keeps the account's libraries
-- of now. Kept by the triggers below in the transaction of every write they depend on, whoever
-- makes it: a play added, deleted or changed, a track's availability, year or library changed, a
-- track deleted, a genre link added or removed. Each reaches its rows by their key, from the
-- plays of the one track (play_event_track_idx). A row whose plays fall to zero is deleted; an
-- account's, library's or genre row's deletion takes its rows by cascade. The migration builds
-- them from the rows.

CREATE TABLE mix_year_day (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    day INTEGER NOT NULL,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    year INTEGER NOT NULL,
    plays INTEGER NOT NULL,
    PRIMARY KEY (user_id, day, library_id, year)
) STRICT, WITHOUT ROWID;
CREATE INDEX mix_year_day_library_idx ON mix_year_day (library_id);

CREATE TABLE mix_genre_day (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    day INTEGER NOT NULL,
    genre_id TEXT NOT NULL REFERENCES genre (id) ON DELETE CASCADE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    plays INTEGER NOT NULL,
    PRIMARY KEY (user_id, day, genre_id)
) STRICT, WITHOUT ROWID;
CREATE INDEX mix_genre_day_genre_idx ON mix_genre_day (genre_id);
CREATE INDEX mix_genre_day_library_idx ON mix_genre_day (library_id);

INSERT INTO mix_year_day (user_id, day, library_id, year, plays)
    SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, t.library_id, t.year, COUNT(*)
    FROM play_event e JOIN track t ON t.id = e.track_id
    WHERE e.submission = 1 AND t.is_available = 1 AND t.year IS NOT NULL
    GROUP BY e.user_id, 2, t.library_id, t.year;
INSERT INTO mix_genre_day (user_id, day, genre_id, library_id, plays)
    SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, tg.genre_id, tg.library_id, COUNT(*)
    FROM play_event e JOIN track t ON t.id = e.track_id JOIN track_genre tg ON tg.track_id = t.id
    WHERE e.submission = 1 AND t.is_available = 1
    GROUP BY e.user_id, 2, tg.genre_id;

-- A submitted play of an available track goes into its day's rows.
CREATE TRIGGER mix_play_added AFTER INSERT ON play_event
WHEN new.submission = 1
BEGIN
    INSERT INTO mix_year_day (user_id, day, library_id, year, plays) SELECT new.user_id, ((new.played_at) - (((new.played_at) % 86400000) + 86400000) % 86400000) / 86400000, t.library_id, t.year, 1 FROM track t WHERE t.id = new.track_id AND t.is_available = 1 AND t.year IS NOT NULL ON CONFLICT DO UPDATE SET plays = plays + 1;
    INSERT INTO mix_genre_day (user_id, day, genre_id, library_id, plays) SELECT new.user_id, ((new.played_at) - (((new.played_at) % 86400000) + 86400000) % 86400000) / 86400000, tg.genre_id, tg.library_id, 1 FROM track t JOIN track_genre tg ON tg.track_id = t.id WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + 1;
END;

-- A deleted play leaves them; an account's deletion takes its rows by cascade (no work here), a
-- track's deletion has taken its plays out before (the track row is gone by then).
CREATE TRIGGER mix_play_removed AFTER DELETE ON play_event
WHEN old.submission = 1 AND EXISTS (SELECT 1 FROM account WHERE id = old.user_id) AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE mix_year_day SET plays = plays - 1 WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND (library_id, year) = (SELECT library_id, year FROM track WHERE id = old.track_id);
    DELETE FROM mix_year_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND (library_id, year) = (SELECT library_id, year FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE mix_genre_day SET plays = plays - 1 WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id);
    DELETE FROM mix_genre_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND plays <= 0;
END;

-- Play rows are only inserted and deleted; should one ever be changed, it moves as a deletion and
-- an insertion would.
CREATE TRIGGER mix_play_changing BEFORE UPDATE OF user_id, track_id, submission, played_at ON play_event
WHEN old.submission = 1 AND EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE mix_year_day SET plays = plays - 1 WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND (library_id, year) = (SELECT library_id, year FROM track WHERE id = old.track_id);
    DELETE FROM mix_year_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND (library_id, year) = (SELECT library_id, year FROM track WHERE id = old.track_id) AND plays <= 0;
    UPDATE mix_genre_day SET plays = plays - 1 WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id);
    DELETE FROM mix_genre_day WHERE user_id = old.user_id AND day = ((old.played_at) - (((old.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AND genre_id IN (SELECT genre_id FROM track_genre WHERE track_id = old.track_id) AND plays <= 0;
END;

CREATE TRIGGER mix_play_changed AFTER UPDATE OF user_id, track_id, submission, played_at ON play_event
WHEN new.submission = 1
BEGIN
    INSERT INTO mix_year_day (user_id, day, library_id, year, plays) SELECT new.user_id, ((new.played_at) - (((new.played_at) % 86400000) + 86400000) % 86400000) / 86400000, t.library_id, t.year, 1 FROM track t WHERE t.id = new.track_id AND t.is_available = 1 AND t.year IS NOT NULL ON CONFLICT DO UPDATE SET plays = plays + 1;
    INSERT INTO mix_genre_day (user_id, day, genre_id, library_id, plays) SELECT new.user_id, ((new.played_at) - (((new.played_at) % 86400000) + 86400000) % 86400000) / 86400000, tg.genre_id, tg.library_id, 1 FROM track t JOIN track_genre tg ON tg.track_id = t.id WHERE t.id = new.track_id AND t.is_available = 1 ON CONFLICT DO UPDATE SET plays = plays + 1;
END;

-- A track that stops being available or changes year or library takes its plays out as it was
-- and puts them back as it is.
CREATE TRIGGER mix_track_changing BEFORE UPDATE OF is_available, year, library_id ON track
WHEN old.is_available = 1 AND (old.is_available IS NOT new.is_available OR old.year IS NOT new.year OR old.library_id IS NOT new.library_id)
BEGIN
    UPDATE mix_year_day SET plays = mix_year_day.plays - x.n FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AS k, COUNT(*) AS n FROM play_event e WHERE e.track_id = old.id AND e.submission = 1 GROUP BY e.user_id, k) x WHERE mix_year_day.user_id = x.user_id AND mix_year_day.day = x.k AND mix_year_day.library_id = old.library_id AND mix_year_day.year = old.year;
    DELETE FROM mix_year_day WHERE (user_id, day, library_id, year) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, old.library_id, old.year FROM play_event e WHERE e.track_id = old.id AND e.submission = 1) AND plays <= 0;
    UPDATE mix_genre_day SET plays = mix_genre_day.plays - x.n FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AS k, tg.genre_id, COUNT(*) AS n FROM play_event e JOIN track_genre tg ON tg.track_id = e.track_id WHERE e.track_id = old.id AND e.submission = 1 GROUP BY e.user_id, k, tg.genre_id) x WHERE mix_genre_day.user_id = x.user_id AND mix_genre_day.day = x.k AND mix_genre_day.genre_id = x.genre_id;
    DELETE FROM mix_genre_day WHERE (user_id, day, genre_id) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, tg.genre_id FROM play_event e JOIN track_genre tg ON tg.track_id = e.track_id WHERE e.track_id = old.id AND e.submission = 1) AND plays <= 0;
END;

CREATE TRIGGER mix_track_changed AFTER UPDATE OF is_available, year, library_id ON track
WHEN new.is_available = 1 AND (old.is_available IS NOT new.is_available OR old.year IS NOT new.year OR old.library_id IS NOT new.library_id)
BEGIN
    INSERT INTO mix_year_day (user_id, day, library_id, year, plays) SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, new.library_id, new.year, COUNT(*) FROM play_event e WHERE e.track_id = new.id AND e.submission = 1 AND new.year IS NOT NULL GROUP BY e.user_id, 2 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays;
    INSERT INTO mix_genre_day (user_id, day, genre_id, library_id, plays) SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, tg.genre_id, tg.library_id, COUNT(*) FROM play_event e JOIN track_genre tg ON tg.track_id = e.track_id WHERE e.track_id = new.id AND e.submission = 1 GROUP BY e.user_id, 2, tg.genre_id ON CONFLICT DO UPDATE SET plays = plays + excluded.plays;
END;

CREATE TRIGGER mix_track_deleting BEFORE DELETE ON track
WHEN old.is_available = 1
BEGIN
    UPDATE mix_year_day SET plays = mix_year_day.plays - x.n FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AS k, COUNT(*) AS n FROM play_event e WHERE e.track_id = old.id AND e.submission = 1 GROUP BY e.user_id, k) x WHERE mix_year_day.user_id = x.user_id AND mix_year_day.day = x.k AND mix_year_day.library_id = old.library_id AND mix_year_day.year = old.year;
    DELETE FROM mix_year_day WHERE (user_id, day, library_id, year) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, old.library_id, old.year FROM play_event e WHERE e.track_id = old.id AND e.submission = 1) AND plays <= 0;
    UPDATE mix_genre_day SET plays = mix_genre_day.plays - x.n FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AS k, tg.genre_id, COUNT(*) AS n FROM play_event e JOIN track_genre tg ON tg.track_id = e.track_id WHERE e.track_id = old.id AND e.submission = 1 GROUP BY e.user_id, k, tg.genre_id) x WHERE mix_genre_day.user_id = x.user_id AND mix_genre_day.day = x.k AND mix_genre_day.genre_id = x.genre_id;
    DELETE FROM mix_genre_day WHERE (user_id, day, genre_id) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, tg.genre_id FROM play_event e JOIN track_genre tg ON tg.track_id = e.track_id WHERE e.track_id = old.id AND e.submission = 1) AND plays <= 0;
END;

-- A genre link added to or taken from an available track moves that track's plays.
CREATE TRIGGER mix_genre_added AFTER INSERT ON track_genre
WHEN EXISTS (SELECT 1 FROM track WHERE id = new.track_id AND is_available = 1)
BEGIN
    INSERT INTO mix_genre_day (user_id, day, genre_id, library_id, plays) SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, new.genre_id, new.library_id, COUNT(*) FROM play_event e WHERE e.track_id = new.track_id AND e.submission = 1 GROUP BY e.user_id, 2 ON CONFLICT DO UPDATE SET plays = plays + excluded.plays;
END;

CREATE TRIGGER mix_genre_removed AFTER DELETE ON track_genre
WHEN EXISTS (SELECT 1 FROM track WHERE id = old.track_id AND is_available = 1)
BEGIN
    UPDATE mix_genre_day SET plays = mix_genre_day.plays - x.n FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AS k, COUNT(*) AS n FROM play_event e WHERE e.track_id = old.track_id AND e.submission = 1 GROUP BY e.user_id, k) x WHERE mix_genre_day.user_id = x.user_id AND mix_genre_day.day = x.k AND mix_genre_day.genre_id = old.genre_id;
    DELETE FROM mix_genre_day WHERE (user_id, day, genre_id) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, old.genre_id FROM play_event e WHERE e.track_id = old.track_id AND e.submission = 1) AND plays <= 0;
END;
