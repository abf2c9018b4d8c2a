-- No ON DELETE clause on the artwork: the artwork sweep keeps what a choice names.
CREATE TABLE artist_image_choice (
    artist_id TEXT NOT NULL REFERENCES artist (id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('portrait', 'banner')),
    artwork_hash TEXT NOT NULL REFERENCES artwork (hash),
    source TEXT NOT NULL CHECK (source IN ('upload', 'deezer')),
    set_by TEXT NOT NULL,
    set_at INTEGER NOT NULL,
    PRIMARY KEY (artist_id, kind)
) STRICT;

CREATE INDEX artist_image_choice_artwork ON artist_image_choice (artwork_hash);
