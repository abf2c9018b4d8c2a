-- A decade mix takes the decade's available tracks in id order from the day's pivot, up to its
-- candidate cap: keyed by the decade (a year's integer tenth) and then the id, the walk stops at
-- the cap instead of reading each of the decade's ten years and sorting their tracks by id. The
-- library is in it, so that the walk tells a visible track without reading its row.
CREATE INDEX track_decade_rotation_idx ON track (year / 10, id, library_id)
    WHERE is_available = 1;
