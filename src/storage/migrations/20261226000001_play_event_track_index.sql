-- A play report put an entry at a random place of two indexes keyed by the track: the account's
-- plays by kind and track (the recount, the statistics of a window, the similar songs' seed
-- plays) and the track alone (a track's deletion). The track alone serves all of them: each
-- reads the few plays of a track and keeps the account's own of the kind it counts. A play
-- report so writes one such entry instead of two, and the smaller one (the track's id), so the
-- index has half the pages for its entries to land on.
DROP INDEX play_event_user_submission_track_idx;
DROP INDEX play_event_track_delete_idx;
CREATE INDEX play_event_track_idx ON play_event (track_id);
