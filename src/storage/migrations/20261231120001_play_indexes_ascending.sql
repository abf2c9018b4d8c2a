-- The account's plays by time and the play summary by latest play are kept ascending. Held
-- newest first, each play report put its entries at the front of the account's run, where a
-- full page splits with its neighbours rewritten; ascending, they go at the run's end, where a
-- full page takes a fresh one beside it. Readers asking newest first walk them backwards.
DROP INDEX play_event_user_time_idx;
CREATE INDEX play_event_user_time_idx ON play_event (user_id, played_at, submission, track_id);
DROP INDEX play_summary_user_recent_idx;
CREATE INDEX play_summary_user_recent_idx ON play_summary (user_id, last_played_at);
