-- Every library starts closed to uploads.
ALTER TABLE library ADD COLUMN accepts_uploads INTEGER NOT NULL DEFAULT 0;

CREATE TABLE upload_session (
    id TEXT PRIMARY KEY NOT NULL,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    declared_hash TEXT NOT NULL CHECK (length(declared_hash) = 64),
    declared_size INTEGER NOT NULL CHECK (declared_size > 0),
    extension TEXT NOT NULL,
    received_bytes INTEGER NOT NULL DEFAULT 0 CHECK (received_bytes >= 0),
    next_chunk INTEGER NOT NULL DEFAULT 0 CHECK (next_chunk >= 0),
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
) STRICT;

CREATE UNIQUE INDEX upload_session_claim_idx ON upload_session (library_id, user_id, declared_hash);
CREATE INDEX upload_session_expiry_idx ON upload_session (expires_at);
