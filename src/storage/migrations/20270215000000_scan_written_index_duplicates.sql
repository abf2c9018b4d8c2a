-- Two indexes that every scan wrote and no read needed. A track's lyrics are read by the track,
-- which the key (track_id, position) serves in order; a deleted track's lyrics go by that key
-- too. The genre links' index on the genre alone is the leading column of the one on (genre_id,
-- track_id), which serves every read and deletion by genre as well.
DROP INDEX track_lyrics_library_track_idx;
DROP INDEX track_genre_genre_delete_idx;
