-- The listening summary per album loses its index by play count. Every play report moved the
-- played album's entry in it, a page of every report's commit; its one reader, the statistics'
-- top albums over all of an account's plays, sorts the account's album summaries by their counts
-- instead, kept to the list's length, and reads the album rows only of those that can be on it.
DROP INDEX listening_album_rank_idx;
