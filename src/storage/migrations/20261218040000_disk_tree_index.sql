-- A library's folder tree on disk is derived from its available tracks' relative paths on every
-- request: a level reads every available path beneath the folder. This index holds just those
-- paths, so a level reads the narrow index alone rather than every track row beneath it.
CREATE INDEX track_disk_tree_idx ON track (library_id, relative_path) WHERE is_available = 1;
