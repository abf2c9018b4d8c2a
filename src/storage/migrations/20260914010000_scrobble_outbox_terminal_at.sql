ALTER TABLE scrobble_outbox ADD COLUMN terminal_at INTEGER;

-- Finished entries count their retention from their last change; 'uncertain' never finishes.
UPDATE scrobble_outbox SET terminal_at = updated_at
    WHERE state IN ('sent', 'rejected', 'abandoned', 'cancelled', 'discarded');

CREATE INDEX scrobble_outbox_terminal_idx ON scrobble_outbox (terminal_at)
    WHERE terminal_at IS NOT NULL;
