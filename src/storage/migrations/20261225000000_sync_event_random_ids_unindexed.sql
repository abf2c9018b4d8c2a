-- A journal event is only ever read by its cursor (the feed) or from its operation's row (a
-- replay, through the operation's `event_cursor`), never looked up by its own random id or by
-- its operation's: the unique indexes on both, and the one the reference to the operation needed
-- for its cascade, each put a page at a random place of the log into every play report's commit.
-- The table is rebuilt without them and without that reference: the journal's writers append an
-- event only on the claim of a fresh operation in the same transaction, and the account's
-- deletion takes each event with its operation. Cursors are copied verbatim (the clients' resume
-- points), and the sequence goes on from where it stood, past events already deleted too.

CREATE TABLE sync_event_new (
    cursor INTEGER PRIMARY KEY AUTOINCREMENT,
    event_id TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    operation_id TEXT NOT NULL,
    origin_device_id TEXT REFERENCES device (id) ON DELETE SET NULL,
    entity_type TEXT NOT NULL CHECK (entity_type IN ('playlist', 'favorite', 'rating', 'scrobble',
                                                     'queue', 'share', 'bookmark')),
    entity_id TEXT NOT NULL,
    action TEXT NOT NULL CHECK (action IN ('upsert', 'delete', 'append')),
    payload_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(payload_json)),
    changed_at INTEGER NOT NULL
) STRICT;

INSERT INTO sync_event_new (cursor, event_id, user_id, operation_id, origin_device_id,
                            entity_type, entity_id, action, payload_json, changed_at)
    SELECT cursor, event_id, user_id, operation_id, origin_device_id,
           entity_type, entity_id, action, payload_json, changed_at
    FROM sync_event ORDER BY cursor;

INSERT INTO sqlite_sequence (name, seq)
    SELECT 'sync_event_new', 0
    WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_event_new');
UPDATE sqlite_sequence
    SET seq = MAX(seq, COALESCE((SELECT MAX(seq) FROM sqlite_sequence WHERE name = 'sync_event'),
                                0))
    WHERE name = 'sync_event_new';

DROP TABLE sync_event;
ALTER TABLE sync_event_new RENAME TO sync_event;

CREATE INDEX sync_event_user_cursor_idx ON sync_event (user_id, cursor);
