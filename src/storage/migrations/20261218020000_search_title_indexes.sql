-- The search's song and album lists in name order. A common word or a single letter matches most
-- of the catalogue: the page is then found by walking the titles in their order and keeping the
-- rows that match, instead of sorting every match. The song index carries what the walk tests
-- (library and availability) so that no track row is read for the rows it passes over.
CREATE INDEX track_search_title_idx ON track (title COLLATE NOCASE, id, library_id, is_available);
CREATE INDEX album_search_title_idx ON album (title COLLATE NOCASE, id, library_id);
