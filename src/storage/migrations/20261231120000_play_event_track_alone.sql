-- The play log's track index holds the track alone again. With the account, kind and time beside
-- the track each play report wrote a wide entry at a random place of it, most of a play report's
-- log; keyed by the track alone the entries are a third as wide, so the index has fewer pages for
-- them to land on. Its readers each read the few plays of one track (a track's deletion, the
-- recount, the seed plays of similar songs, the mix day triggers) and keep the account's own of
-- the kind they count; the window statistics read the window's plays by time instead.
DROP INDEX play_event_track_idx;
CREATE INDEX play_event_track_idx ON play_event (track_id);
