-- The decade mixes and the decades offered read the year and id of every available track of the
-- account's libraries in a range of years: with these columns in one index, led by the year, they
-- read the tracks of those years from it alone, without a row per track.
CREATE INDEX track_decade_mix_idx ON track (year, library_id, is_available, id);

-- The album lists by name, by artist, newest first and by year (ascending) choose their page by
-- walking the albums in the list's own order and stopping once the page is full, instead of
-- sorting every album the account sees for each page. The name index also carries the library,
-- so that the search's album list, which walks the names testing each album's library and
-- tracks, never reads an album row it passes over.
CREATE INDEX album_name_list_idx ON album (title COLLATE NOCASE, id, library_id);
CREATE INDEX album_artist_list_idx ON album (COALESCE(album_artist_name, '') COLLATE NOCASE,
                                             title COLLATE NOCASE, id);
CREATE INDEX album_newest_list_idx ON album (created_at DESC, id);
CREATE INDEX album_year_list_idx ON album (year, title COLLATE NOCASE, id);
