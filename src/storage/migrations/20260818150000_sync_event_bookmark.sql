-- Widen the journal's entity types with 'bookmark'. Cursors are copied verbatim: they are the
-- clients' resume points. The new table's sequence continues after the largest copied cursor.

CREATE TABLE sync_event_new (
    cursor INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT NOT NULL UNIQUE,
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    operation_id TEXT NOT NULL,
    origin_device_id TEXT REFERENCES device (id) ON DELETE SET NULL,
    entity_type TEXT NOT NULL CHECK (entity_type IN ('playlist', 'favorite', 'rating', 'scrobble',
                                                     'queue', 'share', 'bookmark')),
    entity_id TEXT NOT NULL,
    action TEXT NOT NULL CHECK (action IN ('upsert', 'delete', 'append')),
    payload_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(payload_json)),
    changed_at INTEGER NOT NULL,
    UNIQUE (user_id, operation_id),
    FOREIGN KEY (user_id, operation_id) REFERENCES sync_operation ON DELETE CASCADE
) STRICT;

INSERT INTO sync_event_new (cursor, event_id, user_id, operation_id, origin_device_id,
                            entity_type, entity_id, action, payload_json, changed_at)
    SELECT cursor, event_id, user_id, operation_id, origin_device_id,
           entity_type, entity_id, action, payload_json, changed_at
    FROM sync_event;

DROP TABLE sync_event;
ALTER TABLE sync_event_new RENAME TO sync_event;

CREATE INDEX sync_event_user_cursor_idx ON sync_event (user_id, cursor);
