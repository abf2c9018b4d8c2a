-- A deletion's batch takes its tracks' plays out of the mixes' per-day rows with one grouped
-- statement per table (library/lifecycle/library_purge.cpp), as it does for the listening
-- summaries: the track trigger's four statements for every deleted row were three quarters of
-- a track's deletion at the size of a large library. While the batch's library is named in
-- `summary_batch_deletion` the trigger leaves that library's rows to it.
DROP TRIGGER mix_track_deleting;
CREATE TRIGGER mix_track_deleting BEFORE DELETE ON track
WHEN old.is_available = 1 AND NOT EXISTS (SELECT 1 FROM summary_batch_deletion WHERE library_id = old.library_id)
BEGIN
    UPDATE mix_year_day SET plays = mix_year_day.plays - x.n FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AS k, COUNT(*) AS n FROM play_event e WHERE e.track_id = old.id AND e.submission = 1 GROUP BY e.user_id, k) x WHERE mix_year_day.user_id = x.user_id AND mix_year_day.day = x.k AND mix_year_day.library_id = old.library_id AND mix_year_day.year = old.year;
    DELETE FROM mix_year_day WHERE (user_id, day, library_id, year) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, old.library_id, old.year FROM play_event e WHERE e.track_id = old.id AND e.submission = 1) AND plays <= 0;
    UPDATE mix_genre_day SET plays = mix_genre_day.plays - x.n FROM (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000 AS k, tg.genre_id, COUNT(*) AS n FROM play_event e JOIN track_genre tg ON tg.track_id = e.track_id WHERE e.track_id = old.id AND e.submission = 1 GROUP BY e.user_id, k, tg.genre_id) x WHERE mix_genre_day.user_id = x.user_id AND mix_genre_day.day = x.k AND mix_genre_day.genre_id = x.genre_id;
    DELETE FROM mix_genre_day WHERE (user_id, day, genre_id) IN (SELECT e.user_id, ((e.played_at) - (((e.played_at) % 86400000) + 86400000) % 86400000) / 86400000, tg.genre_id FROM play_event e JOIN track_genre tg ON tg.track_id = e.track_id WHERE e.track_id = old.id AND e.submission = 1) AND plays <= 0;
END;
