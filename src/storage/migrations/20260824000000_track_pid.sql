ALTER TABLE track ADD COLUMN pid TEXT;
CREATE INDEX track_library_pid_idx ON track (library_id, pid);
