ALTER TABLE metadata_artist ADD COLUMN fanart_hash TEXT
    REFERENCES artwork (hash) ON DELETE SET NULL;
ALTER TABLE artist ADD COLUMN fanart_hash TEXT REFERENCES artwork (hash) ON DELETE SET NULL;
CREATE INDEX artist_fanart ON artist (fanart_hash);
