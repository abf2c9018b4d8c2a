-- Stored rows keep NULL until their file is scanned again.
ALTER TABLE track ADD COLUMN musicbrainz_recording_id TEXT;
ALTER TABLE track ADD COLUMN musicbrainz_release_id TEXT;
ALTER TABLE track ADD COLUMN musicbrainz_artist_id TEXT;
ALTER TABLE track ADD COLUMN replay_gain_track_gain REAL;
ALTER TABLE track ADD COLUMN replay_gain_track_peak REAL;
ALTER TABLE track ADD COLUMN replay_gain_album_gain REAL;
ALTER TABLE track ADD COLUMN replay_gain_album_peak REAL;
ALTER TABLE track ADD COLUMN bpm INTEGER;
ALTER TABLE track ADD COLUMN sort_title TEXT;
ALTER TABLE track ADD COLUMN comment TEXT;
ALTER TABLE track ADD COLUMN isrc TEXT;
