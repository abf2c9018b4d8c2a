-- A search for the beginning of a word ("t", "lo") reads every word of the index that begins so
-- and merges their lists of tracks into one, on every keystroke: for one letter that is most of
-- the index. With prefix indexes of one, two and three characters such a search reads one list,
-- at the cost of up to three more entries per word written. The rows are carried over as they
-- are, under their tracks' rowids.
CREATE TEMP TABLE track_fts_carried AS
    SELECT rowid AS track_rowid, track_id, library_id, title, album, artists, genres FROM track_fts;

DROP TABLE track_fts;

CREATE VIRTUAL TABLE track_fts USING fts5 (
    track_id UNINDEXED,
    library_id UNINDEXED,
    title,
    album,
    artists,
    genres,
    tokenize = 'unicode61 remove_diacritics 2',
    prefix = '1 2 3'
);

INSERT INTO track_fts (rowid, track_id, library_id, title, album, artists, genres)
    SELECT track_rowid, track_id, library_id, title, album, artists, genres
    FROM temp.track_fts_carried ORDER BY track_rowid;

DROP TABLE temp.track_fts_carried;
