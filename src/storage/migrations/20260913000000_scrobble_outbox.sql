-- Scrobbling authorisations and the outbox of listens waiting for their destination.

CREATE TABLE scrobble_link (
    id TEXT PRIMARY KEY NOT NULL,
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    provider TEXT NOT NULL CHECK (provider IN ('listenbrainz', 'maloja', 'lastfm')),
    status TEXT NOT NULL CHECK (status IN ('active', 'broken', 'unlinked')),
    credential_nonce BLOB NOT NULL CHECK (length(credential_nonce) = 12),
    credential_ciphertext BLOB NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    last_success_at INTEGER,
    last_failure TEXT
) STRICT;

CREATE UNIQUE INDEX scrobble_link_live_idx ON scrobble_link (user_id, provider)
    WHERE status <> 'unlinked';

CREATE TABLE scrobble_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    public_id TEXT NOT NULL UNIQUE,
    link_id TEXT NOT NULL REFERENCES scrobble_link (id) ON DELETE CASCADE,
    play_event_id INTEGER REFERENCES play_event (id) ON DELETE SET NULL,
    retry_of INTEGER REFERENCES scrobble_outbox (id) ON DELETE SET NULL,
    played_at INTEGER NOT NULL,
    title TEXT NOT NULL,
    artists_json TEXT NOT NULL CHECK (json_valid(artists_json)),
    album TEXT,
    album_artist TEXT,
    duration_ms INTEGER,
    musicbrainz_recording_id TEXT,
    state TEXT NOT NULL CHECK (state IN ('pending', 'sending', 'sent', 'uncertain', 'discarded',
                                         'rejected', 'abandoned', 'cancelled')),
    attempts INTEGER NOT NULL DEFAULT 0 CHECK (attempts >= 0),
    next_attempt_at INTEGER NOT NULL,
    last_failure TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
) STRICT;

CREATE UNIQUE INDEX scrobble_outbox_once_idx ON scrobble_outbox (play_event_id, link_id)
    WHERE retry_of IS NULL;
CREATE UNIQUE INDEX scrobble_outbox_one_retry_idx ON scrobble_outbox (retry_of)
    WHERE retry_of IS NOT NULL;
CREATE INDEX scrobble_outbox_due_idx ON scrobble_outbox (state, next_attempt_at);
CREATE INDEX scrobble_outbox_link_idx ON scrobble_outbox (link_id, state);
CREATE INDEX scrobble_outbox_play_event_idx ON scrobble_outbox (play_event_id);
