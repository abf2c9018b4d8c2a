-- A library's change feed, with a sequence of its own apart from the user-data journal.

CREATE TABLE library_event (
    cursor INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT NOT NULL UNIQUE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    entity_type TEXT NOT NULL CHECK (entity_type IN ('track', 'album', 'artist')),
    entity_id TEXT NOT NULL,
    action TEXT NOT NULL CHECK (action IN ('upsert', 'delete')),
    payload_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(payload_json)),
    changed_at INTEGER NOT NULL
) STRICT;

CREATE INDEX library_event_library_cursor_idx ON library_event (library_id, cursor);
