CREATE TABLE lastfm_authorization (
    state TEXT PRIMARY KEY NOT NULL,
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    destination TEXT NOT NULL,
    destination_fingerprint TEXT NOT NULL,
    cookie_hash BLOB NOT NULL CHECK (length(cookie_hash) = 32),
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
) STRICT;

CREATE INDEX lastfm_authorization_expiry_idx ON lastfm_authorization (expires_at);
CREATE UNIQUE INDEX lastfm_authorization_one_per_account_idx ON lastfm_authorization (user_id);
