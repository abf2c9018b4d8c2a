ALTER TABLE album ADD COLUMN original_release_date TEXT;
ALTER TABLE album ADD COLUMN release_date TEXT;
ALTER TABLE album ADD COLUMN release_types TEXT;
ALTER TABLE album ADD COLUMN record_labels TEXT;
ALTER TABLE track ADD COLUMN disc_subtitle TEXT;
