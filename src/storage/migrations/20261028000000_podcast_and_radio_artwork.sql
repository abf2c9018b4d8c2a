ALTER TABLE podcast_channel ADD COLUMN artwork_hash TEXT
    REFERENCES artwork (hash) ON DELETE SET NULL;
ALTER TABLE podcast_channel ADD COLUMN artwork_url TEXT;
ALTER TABLE podcast_channel ADD COLUMN artwork_fetched_at INTEGER;

ALTER TABLE radio_station ADD COLUMN image_url TEXT;
ALTER TABLE radio_station ADD COLUMN artwork_hash TEXT
    REFERENCES artwork (hash) ON DELETE SET NULL;

CREATE INDEX podcast_channel_artwork_idx ON podcast_channel (artwork_hash)
    WHERE artwork_hash IS NOT NULL;
CREATE INDEX radio_station_artwork_idx ON radio_station (artwork_hash)
    WHERE artwork_hash IS NOT NULL;
