CREATE TABLE smart_playlist (
    id TEXT PRIMARY KEY NOT NULL,
    owner_user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    name TEXT NOT NULL CHECK (length(trim(name)) BETWEEN 1 AND 200),
    comment TEXT,
    public INTEGER NOT NULL DEFAULT 0 CHECK (public IN (0, 1)),
    rules_json TEXT NOT NULL CHECK (json_valid(rules_json)),
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
) STRICT;

CREATE INDEX smart_playlist_owner_idx ON smart_playlist (owner_user_id, updated_at DESC);
CREATE INDEX smart_playlist_public_idx ON smart_playlist (updated_at DESC) WHERE public = 1;
