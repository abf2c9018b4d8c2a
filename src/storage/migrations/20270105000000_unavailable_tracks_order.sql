-- A library's unavailable tracks in the order their list pages them (purge mark, since when,
-- path, id), holding what the list and its count filter on: a page walks its own rows and
-- stops, where it read and sorted every unavailable track's row for each page.
CREATE INDEX track_unavailable_list_idx ON track (library_id, is_available, purged_at,
    COALESCE(unavailable_since, updated_at), relative_path, id) WHERE is_available = 0;
-- Each entity's stars by any account, which the unavailable tracks list counts per track: it
-- read every star of every account for each track of its page.
CREATE INDEX user_star_entity_idx ON user_star (entity_type, entity_id);
