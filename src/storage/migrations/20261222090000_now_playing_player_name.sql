-- The name of the player that reported the track now playing (a Subsonic request's `c`), so the
-- now-playing list can say where each listener is playing. Empty for reports that named none.
ALTER TABLE now_playing ADD COLUMN player_name TEXT;
