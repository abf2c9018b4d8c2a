-- A library's track list is paged in title order: with the library's tracks in that order in an
-- index, a page reads its 500 entries (after those it skips) instead of sorting all of them.
CREATE INDEX track_library_title_idx ON track (library_id, title COLLATE NOCASE, id);
