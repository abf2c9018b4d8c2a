ALTER TABLE scrobble_outbox ADD COLUMN retried_at INTEGER;

-- An entry that a retry row names was retried when that row was made (one retry per entry).
UPDATE scrobble_outbox AS original
    SET retried_at = (SELECT retry.created_at FROM scrobble_outbox AS retry
                      WHERE retry.retry_of = original.id)
    WHERE EXISTS (SELECT 1 FROM scrobble_outbox AS retry WHERE retry.retry_of = original.id);
