-- A search for a letter matches most artists, and a match named its artist only through the
-- artist id stored in the index row, so the artists were found by reading every matching row's
-- stored columns. The rows are now numbered as their artists are (the index row of an artist has
-- the artist row's rowid), so a match is its artist's rowid: the writers keep it so, and boot
-- renumbers the rows when a VACUUM or a restore renumbered the artists.
DELETE FROM artist_fts;

INSERT INTO artist_fts (rowid, artist_id, library_id, name, sort_name)
    SELECT rowid, id, library_id, name, COALESCE(sort_name, '') FROM artist ORDER BY rowid;
