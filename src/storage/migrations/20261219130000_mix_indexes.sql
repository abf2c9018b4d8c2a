-- A genre mix takes a genre's tracks in id order from the day's pivot, up to its candidate cap:
-- its links walked in that order, so the walk stops at the cap instead of reading every link of
-- the genre with its track row and sorting them.
CREATE INDEX track_genre_mix_idx ON track_genre (genre_id, track_id);
-- The mixes tell a visible track from its library and from the few unavailable tracks of the
-- account's libraries, without reading the track rows they walk; the unavailable ones by this
-- index alone. Only unavailable tracks are in it, so scans of available files never write it.
CREATE INDEX track_unavailable_mix_idx ON track (library_id, is_available, id)
    WHERE is_available = 0;
