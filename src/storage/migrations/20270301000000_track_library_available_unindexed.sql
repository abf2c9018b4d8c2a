-- Every track written, made available or missing, or deleted changed an entry of this index, and
-- no read needs it: nothing orders a library's tracks by their last change, and each walk of a
-- library's available tracks is served as well by another index led by the library (the
-- available tracks' own, the titles', the disk tree's; a count of them by the available tracks'
-- index alone), the missing ones by the two indexes of missing tracks.
DROP INDEX track_library_available_idx;
