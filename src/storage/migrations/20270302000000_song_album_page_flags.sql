-- The album order's page walk sorts a missing disc or track number last by a leading flag, so
-- that the index gives the whole order and a deep page no longer sorts each album's tracks.
DROP INDEX IF EXISTS track_song_album_page_idx;
CREATE INDEX track_song_album_page_idx
    ON track (album_title COLLATE NOCASE, disc_number IS NULL, disc_number, track_number IS NULL,
              track_number, title COLLATE NOCASE, id, library_id, is_available)
    WHERE is_available = 1;
