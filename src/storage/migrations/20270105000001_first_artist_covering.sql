-- A track's credits of one role in order with the artist of each, so that reading a track's
-- first credited artist (every song row, and each listened track of the statistics) is one
-- search of this index rather than one of the unique (track, role, position) key and another
-- of the credit's row.
CREATE INDEX track_participant_first_idx ON track_participant (track_id, role, position, artist_id);
