CREATE TABLE server_property (
    key TEXT PRIMARY KEY NOT NULL CHECK (length(trim(key)) > 0),
    value TEXT NOT NULL,
    updated_at INTEGER NOT NULL
) STRICT;

ALTER TABLE library ADD COLUMN full_scan_requested_at INTEGER;
ALTER TABLE scan_job ADD COLUMN full_scan INTEGER NOT NULL DEFAULT 0 CHECK (full_scan IN (0, 1));
