-- The genre list counts every visible available track with its genre links and album; this
-- index holds all it reads of such a track, by library, so the count never reads the tracks'
-- rows. Only available tracks are listed: those are all the count reads.
CREATE INDEX track_genre_list_idx ON track (library_id, id, album_id, is_available)
    WHERE is_available = 1;
