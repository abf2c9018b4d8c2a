-- Every track written, made missing or deleted changed an entry of this index at random (it is
-- ordered by year), and the song page's year index serves each of its reads from entries alone:
-- the year counts and the decades' year walk read only available tracks, which are all of the
-- song page's entries, and find there the year, the library, the availability and the id.
DROP INDEX track_decade_mix_idx;
