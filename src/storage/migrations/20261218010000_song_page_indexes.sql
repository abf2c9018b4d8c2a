-- The song list's pages are chosen by walking one of these in the list's own order, from the
-- first entry to offset + limit, instead of reading and sorting every visible track's row.
-- Each carries the library and the availability so that the walk never reads a track's row;
-- tracks with corrections are ordered apart by their corrected values and merged in.
CREATE INDEX track_song_title_page_idx
    ON track (title COLLATE NOCASE, id, library_id, is_available) WHERE is_available = 1;
CREATE INDEX track_song_artist_page_idx
    ON track (artist_display COLLATE NOCASE, title COLLATE NOCASE, id, library_id, is_available)
    WHERE is_available = 1;
CREATE INDEX track_song_album_page_idx
    ON track (album_title COLLATE NOCASE, disc_number, track_number, title COLLATE NOCASE, id,
              library_id, is_available) WHERE is_available = 1;
CREATE INDEX track_song_newest_page_idx
    ON track (created_at DESC, id, library_id, is_available) WHERE is_available = 1;
CREATE INDEX track_song_year_page_idx
    ON track (year, title COLLATE NOCASE, id, library_id, is_available) WHERE is_available = 1;
