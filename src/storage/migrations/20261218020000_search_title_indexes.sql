-- The search's album list in name order. A common word or a single letter matches most of the
-- catalogue: the page is then found by walking the titles in their order and keeping the rows
-- that match, instead of sorting every match. (The song list walks the song pages' title index,
-- which already carries the library and the availability the walk tests.)
CREATE INDEX album_search_title_idx ON album (title COLLATE NOCASE, id, library_id);
