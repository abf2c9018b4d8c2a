-- The empty client name is the account's default.
CREATE TABLE transcoding_profile (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    client TEXT NOT NULL DEFAULT '' COLLATE NOCASE CHECK (length(client) <= 120),
    format TEXT NOT NULL CHECK (format IN ('raw', 'mp3', 'opus', 'aac')),
    bitrate INTEGER,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, client),
    CHECK ((format = 'raw' AND bitrate IS NULL)
           OR (format <> 'raw' AND bitrate IS NOT NULL AND bitrate BETWEEN 32 AND 512))
) STRICT, WITHOUT ROWID;
