-- One audio-quality measurement per track; the verdict is computed where it is read.
CREATE TABLE track_quality (
    track_id TEXT PRIMARY KEY NOT NULL REFERENCES track (id) ON DELETE CASCADE,
    full_hash TEXT NOT NULL CHECK (length(full_hash) > 0),
    version INTEGER NOT NULL CHECK (version > 0),
    decoder TEXT NOT NULL CHECK (length(decoder) = 64),
    outcome TEXT NOT NULL CHECK (outcome IN ('measured', 'silent', 'unreadable')),
    cutoff_hz REAL,
    wall_db REAL,
    effective_bits INTEGER CHECK (effective_bits BETWEEN 1 AND 32),
    spectrum BLOB CHECK (spectrum IS NULL OR length(spectrum) = 256),
    failure TEXT CHECK (failure IN ('decode', 'timeout')),
    analyzed_at INTEGER NOT NULL,
    CHECK ((outcome = 'measured') = (spectrum IS NOT NULL)),
    CHECK ((outcome = 'unreadable') = (failure IS NOT NULL))
) STRICT;
