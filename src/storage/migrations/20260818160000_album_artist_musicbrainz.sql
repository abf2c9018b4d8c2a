ALTER TABLE album ADD COLUMN musicbrainz_id TEXT;
ALTER TABLE artist ADD COLUMN musicbrainz_id TEXT;
