-- The credits that carry a sort name, by library and artist: the artists' sort names are counted
-- from these alone. Most credits have none, and those cost this index nothing.
CREATE INDEX track_participant_sort_name_idx ON track_participant (library_id, artist_id, sort_name)
    WHERE sort_name IS NOT NULL;
