-- The play summary loses its index by latest play. Every play report moved the played track's
-- entry in it, from a random place of the account's run to its end: a page of every report's
-- commit for each played track. The two lists that walked it, the recently played albums and
-- songs, walk the account's plays by time instead (play_event_user_time_idx), where a track's
-- latest play is the one its summary row records.
DROP INDEX play_summary_user_recent_idx;
