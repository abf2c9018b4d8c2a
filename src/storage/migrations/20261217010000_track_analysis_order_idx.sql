-- The quality analysis walks available tracks in (created_at, id) order a page at a time; without
-- this each page sorted every available track again, and one pass over 200,000 tracks spent
-- minutes finding its work.
CREATE INDEX track_available_created_idx ON track (created_at, id) WHERE is_available = 1;
