-- How many changes to a library's tracks, credits, albums and artists its derived values (sort
-- names, MusicBrainz ids, album participants, role counts, the removal of what nothing refers
-- to, the artist search index) do not reflect yet. Every writer of those sources that does not
-- derive the library in the same transaction adds 1 in the transaction of its change; a
-- derivation of the whole library sets it back to 0 in its last transaction, unless a change was
-- counted after the derivation read it. A scan that changed nothing finds 0 and skips the
-- derivations, which would write nothing. A library from before this column owes one.
ALTER TABLE library ADD COLUMN derivations_owed INTEGER NOT NULL DEFAULT 1;
