CREATE INDEX play_event_user_submission_track_idx
    ON play_event (user_id, submission, track_id, played_at);
CREATE INDEX track_album_idx ON track (album_id);
