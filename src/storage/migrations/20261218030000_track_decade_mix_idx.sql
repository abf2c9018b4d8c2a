-- The decade mixes and the decades offered read the year and id of every available track of the
-- account's libraries in a range of years: with these columns in one index, led by the year, they
-- read the tracks of those years from it alone, without a row per track.
CREATE INDEX track_decade_mix_idx ON track (year, library_id, is_available, id);
