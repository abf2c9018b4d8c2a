-- NULL never matches, so the next scan reads every file once.
ALTER TABLE track ADD COLUMN sidecar_signature TEXT;
