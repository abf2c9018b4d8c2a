-- A track's deletion (a purge's, a library's batches, a rescan's) cascades to its bookmarks, and
-- the bookmarks are keyed by account first: with no index on the track, the cascade read every
-- bookmark of every account once for each track it deleted.
CREATE INDEX bookmark_track_idx ON bookmark (track_id);
