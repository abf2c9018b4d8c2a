CREATE TABLE track_lyrics_upload (
    track_id TEXT NOT NULL,
    library_id TEXT NOT NULL,
    format TEXT NOT NULL CHECK (format IN ('lrc', 'txt', 'ttml')),
    lang TEXT NOT NULL CHECK (length(trim(lang)) > 0),
    content TEXT NOT NULL CHECK (length(content) > 0),
    uploaded_by TEXT NOT NULL,
    uploaded_at INTEGER NOT NULL,
    PRIMARY KEY (track_id, format),
    FOREIGN KEY (track_id, library_id) REFERENCES track (id, library_id) ON DELETE CASCADE
) STRICT;
