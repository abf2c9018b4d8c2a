-- A play report put an entry at a random place of two indexes keyed by the track: the account's
-- plays by kind and track (the recount, the statistics of a window, the similar songs' seed
-- plays) and the track alone (a track's deletion). One index led by the track serves all of
-- them (each names the account and the kind beside the track), so a play report writes one
-- such page instead of two.
DROP INDEX play_event_user_submission_track_idx;
DROP INDEX play_event_track_delete_idx;
CREATE INDEX play_event_track_idx ON play_event (track_id, user_id, submission, played_at);
