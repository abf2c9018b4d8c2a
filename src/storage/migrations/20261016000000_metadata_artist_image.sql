ALTER TABLE metadata_artist ADD COLUMN image_hash TEXT
    REFERENCES artwork (hash) ON DELETE SET NULL;
