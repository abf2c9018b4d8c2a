-- A journal claim is only ever reached by its key (account, operation id): the claim of a fresh
-- operation, the replay's lookup, the account's deletion. As a table with row ids it was two
-- trees, the rows and the key's unique index, each taking a page of every play report's commit;
-- kept in its key's order it is one. Rows are copied verbatim, columns in their order.

CREATE TABLE sync_operation_new (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    operation_id TEXT NOT NULL,
    origin_device_id TEXT REFERENCES device (id) ON DELETE SET NULL,
    result_entity_id TEXT,
    event_cursor INTEGER,
    created_at INTEGER NOT NULL,
    applied_at INTEGER,
    intent_hash BLOB,
    PRIMARY KEY (user_id, operation_id)
) STRICT, WITHOUT ROWID;

INSERT INTO sync_operation_new (user_id, operation_id, origin_device_id, result_entity_id,
                                event_cursor, created_at, applied_at, intent_hash)
    SELECT user_id, operation_id, origin_device_id, result_entity_id, event_cursor, created_at,
           applied_at, intent_hash
    FROM sync_operation ORDER BY user_id, operation_id;

DROP TABLE sync_operation;
ALTER TABLE sync_operation_new RENAME TO sync_operation;
