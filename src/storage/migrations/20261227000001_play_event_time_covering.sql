-- An account's plays by time carry their kind and track, so that the reads of a window of plays
-- (the mixes' recent listens, similar songs' plays after the seed's, the statistics of a period)
-- read the index alone instead of one row per play. It replaces the index of the same name, so
-- a play writes no more index entries than before.
DROP INDEX play_event_user_time_idx;
CREATE INDEX play_event_user_time_idx ON play_event (user_id, played_at DESC, submission, track_id);
