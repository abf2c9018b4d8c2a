-- Deleting a track (a purge of missing tracks, a library's deletion) cascades to its plays; with
-- no index on the play's track each deleted track read every play of every account, and a
-- purge of 10,000 tracks read ten billion rows while it held the write lock.
CREATE INDEX play_event_track_delete_idx ON play_event (track_id);
-- Deleting a genre cascades to its track links, and a purge deletes the genres no track links
-- to any more (`NOT EXISTS (SELECT 1 FROM track_genre WHERE genre_id = genre.id)`): both looked
-- at every link of every track per genre.
CREATE INDEX track_genre_genre_delete_idx ON track_genre (genre_id);
