CREATE TABLE artist_image_search (
    id TEXT PRIMARY KEY NOT NULL,
    artist_id TEXT NOT NULL REFERENCES artist (id) ON DELETE CASCADE,
    query_key TEXT NOT NULL,
    searched_by TEXT NOT NULL,
    searched_at INTEGER NOT NULL,
    expires_at INTEGER,
    complete INTEGER NOT NULL DEFAULT 0 CHECK (complete IN (0, 1)),
    CHECK ((complete = 1) = (expires_at IS NOT NULL))
) STRICT;

CREATE INDEX artist_image_search_artist ON artist_image_search (artist_id, query_key);
CREATE INDEX artist_image_search_account ON artist_image_search (searched_by, complete);

CREATE TABLE artist_image_candidate (
    search_id TEXT NOT NULL REFERENCES artist_image_search (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    deezer_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    fans INTEGER,
    artwork_hash TEXT NOT NULL REFERENCES artwork (hash),
    PRIMARY KEY (search_id, position),
    UNIQUE (search_id, deezer_id)
) STRICT;

CREATE INDEX artist_image_candidate_artwork ON artist_image_candidate (artwork_hash);
