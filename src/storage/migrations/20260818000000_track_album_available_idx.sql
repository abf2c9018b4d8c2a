-- Answers the count and total duration of an album's available tracks from the index alone.
CREATE INDEX track_album_available_idx ON track (album_id, is_available, duration_ms);
DROP INDEX track_album_idx;
