-- A library's folder tree on disk is derived from its available tracks' relative paths on every
-- request: a level reads every available path beneath the folder. This index holds just those
-- paths (and the availability the reads test, so that they read the index alone rather than
-- every track row beneath the folder).
CREATE INDEX track_disk_tree_idx ON track (library_id, relative_path, is_available) WHERE is_available = 1;
