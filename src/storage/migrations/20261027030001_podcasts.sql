-- Podcasts subscribed for the whole instance, their episodes, and where accounts stopped.

CREATE TABLE podcast_channel (
    id TEXT PRIMARY KEY NOT NULL,
    feed_url TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    description TEXT,
    site_url TEXT,
    image_url TEXT,
    status TEXT NOT NULL CHECK (status IN ('completed', 'error')),
    error_code TEXT,
    created_by TEXT REFERENCES account (id) ON DELETE SET NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    refreshed_at INTEGER
) STRICT;

CREATE TABLE podcast_episode (
    id TEXT PRIMARY KEY NOT NULL,
    channel_id TEXT NOT NULL REFERENCES podcast_channel (id) ON DELETE CASCADE,
    guid TEXT NOT NULL,
    title TEXT NOT NULL,
    description TEXT,
    published_at INTEGER,
    duration_ms INTEGER,
    enclosure_url TEXT NOT NULL,
    enclosure_type TEXT,
    enclosure_length INTEGER,
    status TEXT NOT NULL
        CHECK (status IN ('new', 'downloading', 'completed', 'error', 'deleted')),
    error_code TEXT,
    file_name TEXT,
    file_size INTEGER,
    content_hash TEXT,
    suffix TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE (channel_id, guid),
    CHECK ((status = 'completed') = (file_name IS NOT NULL))
) STRICT;

CREATE INDEX podcast_episode_channel_idx ON podcast_episode (channel_id, published_at DESC);
CREATE INDEX podcast_episode_published_idx ON podcast_episode (published_at DESC);

CREATE TABLE podcast_bookmark (
    user_id TEXT NOT NULL REFERENCES account (id) ON DELETE CASCADE,
    episode_id TEXT NOT NULL REFERENCES podcast_episode (id) ON DELETE CASCADE,
    position_ms INTEGER NOT NULL CHECK (position_ms >= 0),
    comment TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, episode_id)
) STRICT;

CREATE INDEX podcast_bookmark_user_changed_idx ON podcast_bookmark (user_id, updated_at DESC);
