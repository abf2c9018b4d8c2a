-- Key playlist and share entries by position so that a track may repeat; rows keep their order.

CREATE TABLE playlist_track_new (
    playlist_id TEXT NOT NULL REFERENCES playlist (id) ON DELETE CASCADE,
    track_id TEXT NOT NULL REFERENCES track (id) ON DELETE CASCADE,
    position INTEGER NOT NULL CHECK (position >= 0),
    added_at INTEGER NOT NULL,
    PRIMARY KEY (playlist_id, position)
) STRICT;

INSERT INTO playlist_track_new (playlist_id, track_id, position, added_at)
    SELECT playlist_id, track_id, position, added_at FROM playlist_track
    ORDER BY playlist_id, position;

DROP TABLE playlist_track;
ALTER TABLE playlist_track_new RENAME TO playlist_track;

CREATE INDEX playlist_track_track_idx ON playlist_track (track_id);

CREATE TABLE share_track_new (
    share_id TEXT NOT NULL REFERENCES share (id) ON DELETE CASCADE,
    track_id TEXT NOT NULL REFERENCES track (id) ON DELETE CASCADE,
    position INTEGER NOT NULL CHECK (position >= 0),
    PRIMARY KEY (share_id, position)
) STRICT;

INSERT INTO share_track_new (share_id, track_id, position)
    SELECT share_id, track_id, position FROM share_track
    ORDER BY share_id, position;

DROP TABLE share_track;
ALTER TABLE share_track_new RENAME TO share_track;

CREATE INDEX share_track_track_idx ON share_track (track_id);

CREATE INDEX playlist_public_idx ON playlist (updated_at DESC) WHERE public = 1;

ALTER TABLE share ADD COLUMN max_visits INTEGER CHECK (max_visits IS NULL OR max_visits >= 1);
