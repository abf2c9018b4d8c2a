-- The albums ordered by the account's plays sum each album's plays by walking the albums' tracks
-- in album order with their ids, reading the account's summary row of each: with the id in the
-- index the walk reads no track row and needs no sort to group by album. The same index keeps
-- serving the album counts and durations it served (its leading columns are unchanged).
DROP INDEX track_album_available_idx;
CREATE INDEX track_album_available_idx ON track (album_id, is_available, duration_ms, id);
