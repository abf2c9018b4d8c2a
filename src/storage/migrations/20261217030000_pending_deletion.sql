-- A deletion too large for one short transaction (a library of 100,000 tracks, an account with
-- a million plays) runs in committed batches. Its row is written first, with what the audit row
-- will say once it is done, so that a deletion stopped by its request's deadline or by a crash is
-- found and finished by the next try or by the server's deletion task.
CREATE TABLE pending_deletion (
    kind TEXT NOT NULL CHECK (kind IN ('library', 'account')),
    subject_id TEXT NOT NULL,
    actor_user_id TEXT REFERENCES account (id) ON DELETE SET NULL,
    details_json TEXT NOT NULL CHECK (json_valid(details_json)),
    started_at INTEGER NOT NULL,
    PRIMARY KEY (kind, subject_id)
) STRICT;
