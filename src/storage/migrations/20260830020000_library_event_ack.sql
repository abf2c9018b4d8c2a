CREATE TABLE library_event_ack (
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    device_id TEXT NOT NULL REFERENCES device (id) ON DELETE CASCADE,
    cursor INTEGER NOT NULL CHECK (cursor >= 0),
    acknowledged_at INTEGER NOT NULL,
    PRIMARY KEY (library_id, device_id)
) STRICT;
