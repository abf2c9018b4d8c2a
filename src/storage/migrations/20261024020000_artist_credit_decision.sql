-- A library's decisions on joined artist credits, and the credits as the tag mapper produced
-- them. The credits are filled from the current participants; no rescan is needed.

CREATE TABLE artist_credit_decision (
    id TEXT PRIMARY KEY NOT NULL,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    credit_key TEXT NOT NULL CHECK (length(credit_key) > 0),
    credit TEXT NOT NULL CHECK (length(trim(credit)) > 0),
    decision TEXT NOT NULL CHECK (decision IN ('split', 'keep')),
    parts TEXT,
    decided_by TEXT NOT NULL,
    decided_at INTEGER NOT NULL,
    UNIQUE (library_id, credit_key),
    -- json_type(NULL) is NULL, which a CHECK lets through: a split must name its parts.
    CHECK ((decision = 'split' AND parts IS NOT NULL AND json_type(parts) = 'array')
           OR (decision = 'keep' AND parts IS NULL))
) STRICT;

CREATE TABLE track_credit (
    track_id TEXT NOT NULL,
    library_id TEXT NOT NULL,
    role TEXT NOT NULL CHECK (length(trim(role)) > 0),
    sub_role TEXT NOT NULL DEFAULT '',
    position INTEGER NOT NULL CHECK (position >= 0),
    name TEXT NOT NULL CHECK (length(trim(name)) > 0),
    sort_name TEXT,
    PRIMARY KEY (track_id, role, position),
    FOREIGN KEY (track_id, library_id) REFERENCES track (id, library_id) ON DELETE CASCADE
) STRICT;

INSERT INTO track_credit (track_id, library_id, role, sub_role, position, name, sort_name)
    SELECT tp.track_id, tp.library_id, tp.role, tp.sub_role, tp.position, a.name, tp.sort_name
    FROM track_participant AS tp
    JOIN artist AS a ON a.id = tp.artist_id;
