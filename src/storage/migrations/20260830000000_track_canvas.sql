CREATE TABLE canvas (
    hash TEXT PRIMARY KEY NOT NULL CHECK (length(hash) = 64),
    format TEXT NOT NULL,
    byte_size INTEGER NOT NULL CHECK (byte_size >= 0),
    created_at INTEGER NOT NULL
) STRICT;

-- No ON DELETE clause on the canvas: a canvas row cannot go while a track names it.
CREATE TABLE track_canvas (
    track_id TEXT PRIMARY KEY NOT NULL REFERENCES track (id) ON DELETE CASCADE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    canvas_hash TEXT NOT NULL REFERENCES canvas (hash),
    created_at INTEGER NOT NULL
) STRICT;

CREATE INDEX track_canvas_by_hash ON track_canvas (canvas_hash);
CREATE INDEX track_canvas_by_library ON track_canvas (library_id, canvas_hash);
