-- Stored links get their destination from the next boot, which knows the configuration.
ALTER TABLE scrobble_link ADD COLUMN destination TEXT;
ALTER TABLE scrobble_link ADD COLUMN destination_fingerprint TEXT;

DROP INDEX scrobble_link_live_idx;
CREATE UNIQUE INDEX scrobble_link_live_idx ON scrobble_link (user_id, provider, destination)
    WHERE status <> 'unlinked';
