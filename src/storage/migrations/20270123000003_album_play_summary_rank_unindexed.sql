-- The album play summary loses its index by play count. Every play report moved the played
-- album's entry in it, a page of every report's commit; its one reader, the frequent album list,
-- chooses its page among the account's album sums as high as a cut found by sorting their counts
-- alone, kept to the page's end, and reads the album rows only of those.
DROP INDEX album_play_summary_user_rank_idx;
