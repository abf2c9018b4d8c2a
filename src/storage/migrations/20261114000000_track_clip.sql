CREATE TABLE track_clip (
    track_id TEXT PRIMARY KEY NOT NULL REFERENCES track (id) ON DELETE CASCADE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    format TEXT NOT NULL CHECK (format IN ('mp4', 'm4v', 'mov', 'webm', 'mkv')),
    origin TEXT NOT NULL CHECK (origin IN ('sibling', 'clips_dir', 'itself')),
    byte_size INTEGER NOT NULL CHECK (byte_size >= 0),
    modified_at INTEGER NOT NULL
) STRICT;

CREATE INDEX track_clip_by_library ON track_clip (library_id);
