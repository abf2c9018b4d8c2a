-- What metadata providers said about an artist name, instance-wide.

CREATE TABLE metadata_artist (
    provider TEXT NOT NULL,
    name_canonical TEXT NOT NULL,
    outcome TEXT NOT NULL CHECK (outcome IN ('hit', 'miss')),
    bio_summary TEXT,
    bio_full TEXT,
    fetched_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    PRIMARY KEY (provider, name_canonical)
) STRICT, WITHOUT ROWID;

CREATE TABLE metadata_artist_similar (
    provider TEXT NOT NULL,
    name_canonical TEXT NOT NULL,
    rank INTEGER NOT NULL,
    similar_name TEXT NOT NULL,
    similar_canonical TEXT NOT NULL,
    score REAL NOT NULL,
    PRIMARY KEY (provider, name_canonical, rank),
    FOREIGN KEY (provider, name_canonical) REFERENCES metadata_artist ON DELETE CASCADE
) STRICT, WITHOUT ROWID;
