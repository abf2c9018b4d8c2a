ALTER TABLE track_override ADD COLUMN artists TEXT
    CHECK (artists IS NULL OR json_type(artists) = 'array');
ALTER TABLE track_override ADD COLUMN genres TEXT
    CHECK (genres IS NULL OR json_type(genres) = 'array');
