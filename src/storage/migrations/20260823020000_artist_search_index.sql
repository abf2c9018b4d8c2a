CREATE VIRTUAL TABLE artist_fts USING fts5 (
    artist_id UNINDEXED,
    library_id UNINDEXED,
    name,
    sort_name,
    tokenize = 'unicode61 remove_diacritics 2'
);

INSERT INTO artist_fts (artist_id, library_id, name, sort_name)
    SELECT id, library_id, name, COALESCE(sort_name, '') FROM artist;
