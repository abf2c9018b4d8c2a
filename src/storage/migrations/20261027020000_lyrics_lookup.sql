-- What LRCLIB said about a recording; a hit carries words and nothing else does.
CREATE TABLE lyrics_lookup (
    provider TEXT NOT NULL CHECK (provider IN ('lrclib')),
    lookup_key TEXT NOT NULL CHECK (length(lookup_key) = 64),
    outcome TEXT NOT NULL CHECK (outcome IN ('hit', 'miss', 'instrumental')),
    synced_lyrics TEXT,
    plain_lyrics TEXT,
    fetched_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    PRIMARY KEY (provider, lookup_key),
    CHECK (outcome <> 'hit' OR synced_lyrics IS NOT NULL OR plain_lyrics IS NOT NULL),
    CHECK (outcome = 'hit' OR (synced_lyrics IS NULL AND plain_lyrics IS NULL))
) STRICT;
