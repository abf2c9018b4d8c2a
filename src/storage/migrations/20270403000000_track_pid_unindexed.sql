-- No statement reads the track's relocation hint through an index: a scan finds where a new
-- file moved from among the tracks it read at its start, each read again by its id. Every track
-- written changed an entry of this index at random (the hint is a digest).
DROP INDEX track_library_pid_idx;
