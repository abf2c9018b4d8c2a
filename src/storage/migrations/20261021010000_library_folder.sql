-- Filed folders live only in the database; nothing on disk is touched for them.

CREATE TABLE library_folder (
    id TEXT PRIMARY KEY NOT NULL,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    parent_id TEXT,
    name TEXT NOT NULL CHECK (length(trim(name)) BETWEEN 1 AND 120),
    name_key TEXT NOT NULL,
    created_by TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (id, library_id),
    FOREIGN KEY (parent_id, library_id) REFERENCES library_folder (id, library_id)
        ON DELETE CASCADE
) STRICT;

-- Sibling names are unique, the root counting as one parent.
CREATE UNIQUE INDEX library_folder_sibling_name
    ON library_folder (library_id, ifnull(parent_id, ''), name_key);
CREATE INDEX library_folder_parent ON library_folder (parent_id);

CREATE TABLE track_placement (
    track_id TEXT PRIMARY KEY NOT NULL,
    library_id TEXT NOT NULL,
    folder_id TEXT NOT NULL,
    placed_by TEXT NOT NULL,
    placed_at INTEGER NOT NULL,
    FOREIGN KEY (track_id, library_id) REFERENCES track (id, library_id) ON DELETE CASCADE,
    FOREIGN KEY (folder_id, library_id) REFERENCES library_folder (id, library_id)
        ON DELETE CASCADE
) STRICT;

CREATE INDEX track_placement_folder ON track_placement (folder_id);
