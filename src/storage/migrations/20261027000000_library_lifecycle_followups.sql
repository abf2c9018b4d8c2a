ALTER TABLE track ADD COLUMN purged_at INTEGER;
CREATE INDEX track_purged_idx ON track (library_id, purged_at) WHERE purged_at IS NOT NULL;

-- Every library stays watched.
ALTER TABLE library ADD COLUMN watch INTEGER NOT NULL DEFAULT 1 CHECK (watch IN (0, 1));

ALTER TABLE scan_job ADD COLUMN scope_json TEXT
    CHECK (scope_json IS NULL OR json_valid(scope_json));
