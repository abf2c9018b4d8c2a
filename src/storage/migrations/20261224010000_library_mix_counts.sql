-- Each library's available tracks per year and per genre row, which the mixes list ranks its
-- decades and genres by. Set from the track rows by the library's derivation, in the transaction
-- that settles what the library owes, and read only for a library that owes nothing
-- (library.derivations_owed = 0): every writer of its tracks that does not derive counts its
-- change there in its own transaction, so while the library owes nothing the counts are those
-- the track rows give. A library that owes is counted from its track rows.
CREATE TABLE library_year_tracks (
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    year INTEGER NOT NULL,
    tracks INTEGER NOT NULL CHECK (tracks > 0),
    PRIMARY KEY (library_id, year)
) STRICT, WITHOUT ROWID;

CREATE TABLE genre_tracks (
    genre_id TEXT PRIMARY KEY NOT NULL REFERENCES genre (id) ON DELETE CASCADE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    tracks INTEGER NOT NULL CHECK (tracks > 0)
) STRICT, WITHOUT ROWID;
CREATE INDEX genre_tracks_library_idx ON genre_tracks (library_id);

INSERT INTO library_year_tracks (library_id, year, tracks)
    SELECT library_id, year, COUNT(*) FROM track WHERE is_available = 1 AND year IS NOT NULL
    GROUP BY library_id, year;
INSERT INTO genre_tracks (genre_id, library_id, tracks)
    SELECT tg.genre_id, tg.library_id, COUNT(*) FROM track_genre tg JOIN track t ON
    t.id = tg.track_id WHERE t.is_available = 1 GROUP BY tg.genre_id;
