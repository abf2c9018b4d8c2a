CREATE TABLE bookmark (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    track_id TEXT NOT NULL REFERENCES track (id) ON DELETE CASCADE,
    position_ms INTEGER NOT NULL CHECK (position_ms >= 0),
    comment TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, track_id)
) STRICT;

CREATE INDEX bookmark_user_changed_idx ON bookmark (user_id, updated_at DESC);

ALTER TABLE track ADD COLUMN moods TEXT;
ALTER TABLE track ADD COLUMN explicit_status TEXT;
