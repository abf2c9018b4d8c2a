-- Deleting a track deletes its entries in every saved play queue, and without an index on the
-- track each deleted track reads every queued entry of every account. A queue made by playing a
-- whole library holds as many entries as the library has tracks, so deleting that library, or
-- purging its missing tracks, read queue entries by the billion.
CREATE INDEX play_queue_track_track_idx ON play_queue_track (track_id);
