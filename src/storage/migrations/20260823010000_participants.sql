-- Credits by role. The canonical name stops being an artist's identity, albums lose their
-- identity key, and every library is scanned in full once because identifiers, credits and the
-- album relation all change meaning.

PRAGMA defer_foreign_keys = ON;

-- A plain copy without constraints survives the drops below.
CREATE TABLE track_artist_copy AS
    SELECT track_id, artist_id, library_id, position, sort_name FROM track_artist;

CREATE TABLE artist_new (
    id TEXT PRIMARY KEY NOT NULL,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    name TEXT NOT NULL CHECK (length(trim(name)) > 0),
    canonical_name TEXT NOT NULL CHECK (length(canonical_name) > 0),
    artwork_hash TEXT REFERENCES artwork (hash) ON DELETE SET NULL,
    musicbrainz_id TEXT,
    sort_name TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (id, library_id)
) STRICT;

INSERT INTO artist_new (id, library_id, name, canonical_name, artwork_hash, musicbrainz_id,
                        sort_name, created_at, updated_at)
    SELECT id, library_id, name, canonical_name, artwork_hash, musicbrainz_id,
           sort_name, created_at, updated_at
    FROM artist;

DROP TABLE artist;
ALTER TABLE artist_new RENAME TO artist;

CREATE INDEX artist_library_canonical_idx ON artist (library_id, canonical_name);

CREATE TABLE album_new (
    id TEXT PRIMARY KEY NOT NULL,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    title TEXT NOT NULL CHECK (length(trim(title)) > 0),
    canonical_title TEXT NOT NULL CHECK (length(canonical_title) > 0),
    album_artist_id TEXT,
    album_artist_name TEXT,
    is_compilation INTEGER NOT NULL DEFAULT 0 CHECK (is_compilation IN (0, 1)),
    year INTEGER,
    artwork_hash TEXT REFERENCES artwork (hash) ON DELETE SET NULL,
    musicbrainz_id TEXT,
    sort_name TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (id, library_id),
    FOREIGN KEY (album_artist_id, library_id) REFERENCES artist (id, library_id)
        ON DELETE RESTRICT
) STRICT;

INSERT INTO album_new (id, library_id, title, canonical_title, album_artist_id,
                       album_artist_name, is_compilation, year, artwork_hash, musicbrainz_id,
                       sort_name, created_at, updated_at)
    SELECT id, library_id, title, canonical_title, album_artist_id,
           album_artist_name, is_compilation, year, artwork_hash, musicbrainz_id,
           sort_name, created_at, updated_at
    FROM album;

DROP TABLE album;
ALTER TABLE album_new RENAME TO album;

CREATE INDEX album_library_artist_idx ON album (library_id, album_artist_id);

CREATE TABLE track_participant (
    track_id TEXT NOT NULL,
    artist_id TEXT NOT NULL,
    library_id TEXT NOT NULL,
    role TEXT NOT NULL CHECK (length(trim(role)) > 0),
    sub_role TEXT NOT NULL DEFAULT '',
    position INTEGER NOT NULL CHECK (position >= 0),
    sort_name TEXT,
    PRIMARY KEY (track_id, artist_id, role, sub_role),
    UNIQUE (track_id, role, position),
    FOREIGN KEY (track_id, library_id) REFERENCES track (id, library_id) ON DELETE CASCADE,
    FOREIGN KEY (artist_id, library_id) REFERENCES artist (id, library_id) ON DELETE CASCADE
) STRICT;

INSERT INTO track_participant (track_id, artist_id, library_id, role, sub_role, position,
                               sort_name)
    SELECT track_id, artist_id, library_id, 'artist', '', position, sort_name
    FROM track_artist_copy;

DROP TABLE track_artist;
DROP TABLE track_artist_copy;

CREATE INDEX track_participant_artist_idx ON track_participant (artist_id, role, library_id);

CREATE TABLE album_participant (
    album_id TEXT NOT NULL,
    artist_id TEXT NOT NULL,
    library_id TEXT NOT NULL,
    role TEXT NOT NULL CHECK (length(trim(role)) > 0),
    sub_role TEXT NOT NULL DEFAULT '',
    position INTEGER NOT NULL CHECK (position >= 0),
    PRIMARY KEY (album_id, artist_id, role, sub_role),
    UNIQUE (album_id, role, position),
    FOREIGN KEY (album_id, library_id) REFERENCES album (id, library_id) ON DELETE CASCADE,
    FOREIGN KEY (artist_id, library_id) REFERENCES artist (id, library_id) ON DELETE CASCADE
) STRICT;

CREATE INDEX album_participant_artist_idx ON album_participant (artist_id, role, library_id);

CREATE TABLE artist_role_stats (
    artist_id TEXT NOT NULL,
    library_id TEXT NOT NULL,
    role TEXT NOT NULL,
    album_count INTEGER NOT NULL DEFAULT 0,
    song_count INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (artist_id, role),
    FOREIGN KEY (artist_id, library_id) REFERENCES artist (id, library_id) ON DELETE CASCADE
) STRICT;

UPDATE library SET full_scan_requested_at = unixepoch() * 1000
    WHERE full_scan_requested_at IS NULL;
