-- A member's corrections of a track's tags, kept beside the track so a rescan keeps them.

CREATE TABLE track_override (
    track_id TEXT PRIMARY KEY NOT NULL REFERENCES track (id) ON DELETE CASCADE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    title TEXT,
    sort_title TEXT,
    year INTEGER,
    track_number INTEGER,
    disc_number INTEGER,
    musicbrainz_recording_id TEXT,
    comment TEXT,
    updated_at INTEGER NOT NULL
) STRICT;
