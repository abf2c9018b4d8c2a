-- Per library and canonical artist name, what the local neighbours of an artist are scored by:
-- the genre names of the available tracks the name is credited on as track artist, and the sum
-- and number of those tracks' years. Set from the track rows by the library's derivation, in the
-- transaction that settles what the library owes, and read only for a library that owes nothing
-- (library.derivations_owed = 0): every writer of its tracks, credits, genres and artists that
-- does not derive counts its change there in its own transaction, so while the library owes
-- nothing these rows are those the track rows give. A library that owes is read from its rows.
-- Keyed by names, not artist rows: the neighbours are names, and several artist rows of one
-- library may carry one name.
CREATE TABLE artist_name_genre (
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    genre_name TEXT NOT NULL,
    artist_name TEXT NOT NULL,
    PRIMARY KEY (library_id, genre_name, artist_name)
) STRICT, WITHOUT ROWID;

CREATE TABLE artist_name_years (
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    artist_name TEXT NOT NULL,
    year_sum INTEGER NOT NULL,
    year_tracks INTEGER NOT NULL CHECK (year_tracks > 0),
    PRIMARY KEY (library_id, artist_name)
) STRICT, WITHOUT ROWID;

INSERT INTO artist_name_genre (library_id, genre_name, artist_name)
    SELECT DISTINCT g.library_id, g.canonical_name, a.canonical_name FROM genre g
    JOIN track_genre tg ON tg.genre_id = g.id JOIN track t ON t.id = tg.track_id
    JOIN track_participant tp ON tp.track_id = t.id AND tp.role = 'artist'
    JOIN artist a ON a.id = tp.artist_id WHERE t.is_available = 1;

INSERT INTO artist_name_years (library_id, artist_name, year_sum, year_tracks)
    SELECT library_id, name, SUM(year), COUNT(*) FROM (SELECT DISTINCT t.library_id,
    a.canonical_name AS name, t.id, t.year FROM track t
    JOIN track_participant tp ON tp.track_id = t.id AND tp.role = 'artist'
    JOIN artist a ON a.id = tp.artist_id WHERE t.is_available = 1 AND t.year IS NOT NULL)
    GROUP BY library_id, name;
