-- An album's disc titles come from the few tracks that carry a disc subtitle. Without this index
-- the read walked every track of each asked album in each of the account's libraries, reading
-- each track row to find none: 2,000 albums without subtitles cost about 20 ms. The index holds
-- only the subtitled tracks, with every value the read needs, so an album without one is a
-- single miss, and a scan pays nothing for the tracks without a subtitle.
CREATE INDEX track_album_disc_titles_idx ON track (album_id, disc_number, disc_subtitle, library_id, is_available) WHERE disc_subtitle IS NOT NULL AND disc_number IS NOT NULL;
