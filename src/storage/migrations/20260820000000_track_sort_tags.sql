ALTER TABLE track ADD COLUMN sort_album TEXT;
ALTER TABLE track_artist ADD COLUMN sort_name TEXT;
