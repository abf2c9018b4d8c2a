ALTER TABLE library_event ADD COLUMN origin_device_id TEXT
    REFERENCES device (id) ON DELETE SET NULL;
