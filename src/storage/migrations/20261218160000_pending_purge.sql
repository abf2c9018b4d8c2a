-- A purge of many missing tracks marks them in several short committed transactions, so that no
-- purge holds the write lock for long. Its row is written by the first of them; the last writes
-- the audit row and drops it, or, for a purge that deletes at once, sets `deleting` until the
-- marked tracks are gone. In between it holds what the next purge of the library or the
-- server's deletion task needs to finish exactly as the purge would have: the selection, the
-- time every mark carries, how many tracks are marked so far and up to which row.
CREATE TABLE pending_purge (
    library_id TEXT PRIMARY KEY NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    actor_user_id TEXT REFERENCES account (id) ON DELETE SET NULL,
    by_retention INTEGER NOT NULL CHECK (by_retention IN (0, 1)),
    selection TEXT NOT NULL CHECK (selection IN ('all', 'listed', 'unavailable_before')),
    track_ids_json TEXT CHECK (track_ids_json IS NULL OR json_valid(track_ids_json)),
    cutoff INTEGER,
    purged_at INTEGER NOT NULL,
    restorable_until INTEGER,
    deletes INTEGER NOT NULL CHECK (deletes IN (0, 1)),
    deleting INTEGER NOT NULL DEFAULT 0 CHECK (deleting IN (0, deletes)),
    marked INTEGER NOT NULL DEFAULT 0,
    last_rowid INTEGER NOT NULL DEFAULT 0
) STRICT;
