-- How many tracks of each library every track category of the attention summary holds, kept
-- by the writers of the rows the categories judge, in the same transaction: the summary read
-- each category's rule over every available track of the library (over a second at 100,000
-- tracks), so every scan result, correction and quality measurement made the next summary slow.
-- The probable copies and the joined credits are not counted here: their grouping is not a rule
-- over one track or one album.
--
-- A track's share (the categories judged by the track, its correction, its album row, its
-- participants and its quality measurement) is taken out before a row changes and put back after
-- it, from the rows as they then stand; an insert, which has no "before" of its own when it may
-- turn into an update, puts back the share as it stands and takes out the share without the new
-- row. An album's share (the three categories judged by the album's tracks together) is kept
-- per album and counted again after a change, the difference going to the library's counts.

CREATE TABLE attention_count (
    library_id TEXT PRIMARY KEY NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    missing_artist INTEGER NOT NULL DEFAULT 0,
    missing_album INTEGER NOT NULL DEFAULT 0,
    missing_year INTEGER NOT NULL DEFAULT 0,
    missing_track_number INTEGER NOT NULL DEFAULT 0,
    missing_cover INTEGER NOT NULL DEFAULT 0,
    album_year_conflict INTEGER NOT NULL DEFAULT 0,
    compilation_no_album_artist INTEGER NOT NULL DEFAULT 0,
    duplicate_track_number INTEGER NOT NULL DEFAULT 0,
    track_number_gap INTEGER NOT NULL DEFAULT 0,
    probable_fake_lossless INTEGER NOT NULL DEFAULT 0
) STRICT, WITHOUT ROWID;

-- Each album's share as last counted, so that counting it again replaces it.
CREATE TABLE attention_album (
    album_id TEXT PRIMARY KEY NOT NULL REFERENCES album (id) ON DELETE CASCADE,
    library_id TEXT NOT NULL REFERENCES library (id) ON DELETE CASCADE,
    album_year_conflict INTEGER NOT NULL,
    duplicate_track_number INTEGER NOT NULL,
    track_number_gap INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
CREATE INDEX attention_album_library_idx ON attention_album (library_id);

-- The shares to take out (sign -1) or put back (sign 1): a track's (track_id), every track's of
-- an album (album_tracks), a track's quality verdict (quality_track); and an album whose share is
-- counted again (album_id). The track skip_track and the correction of skip_override are read as
-- absent. Nothing is stored in the view itself.
CREATE VIEW attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) AS
    SELECT NULL, NULL, NULL, NULL, NULL, NULL, 0 WHERE 0;

CREATE TRIGGER attention_track_share INSTEAD OF INSERT ON attention_touch WHEN new.track_id IS NOT NULL
BEGIN
    UPDATE attention_count SET
        missing_artist = attention_count.missing_artist + new.sign * x.missing_artist,
        missing_album = attention_count.missing_album + new.sign * x.missing_album,
        missing_year = attention_count.missing_year + new.sign * x.missing_year,
        missing_track_number = attention_count.missing_track_number + new.sign * x.missing_track_number,
        missing_cover = attention_count.missing_cover + new.sign * x.missing_cover,
        compilation_no_album_artist = attention_count.compilation_no_album_artist + new.sign * x.compilation_no_album_artist,
        probable_fake_lossless = attention_count.probable_fake_lossless + new.sign * x.probable_fake_lossless
    FROM (SELECT t.library_id AS lib,
               COUNT(*) FILTER (WHERE NOT EXISTS (SELECT 1 FROM track_participant tp WHERE tp.track_id = t.id AND tp.role = 'artist')) AS missing_artist,
               COUNT(*) FILTER (WHERE t.album_id IS NULL) AS missing_album,
               COUNT(*) FILTER (WHERE COALESCE(ovr.year, t.year, 0) = 0) AS missing_year,
               COUNT(*) FILTER (WHERE COALESCE(ovr.track_number, t.track_number, 0) <= 0) AS missing_track_number,
               COUNT(*) FILTER (WHERE (t.artwork_hash IS NULL AND alb.artwork_hash IS NULL)) AS missing_cover,
               COUNT(*) FILTER (WHERE (alb.is_compilation = 1 AND alb.album_artist_name = 'Various Artists' COLLATE BINARY)) AS compilation_no_album_artist,
               COUNT(*) FILTER (WHERE EXISTS (SELECT 1 FROM track_quality ta WHERE ta.track_id = t.id AND ta.full_hash = t.full_hash AND (t.codec IS NOT NULL AND (t.codec IN ('FLAC', 'WAV', 'AIFF', 'PCM', 'APE', 'WavPack') OR (t.codec = 'AAC' AND t.bit_depth IS NOT NULL))) AND (ta.cutoff_hz IS NOT NULL AND t.sample_rate IS NOT NULL AND ta.cutoff_hz <= MIN(21000, t.sample_rate / 2.0 - 1000)))) AS probable_fake_lossless
          FROM track t LEFT JOIN album alb ON alb.id = t.album_id
          LEFT JOIN track_override ovr ON ovr.track_id = t.id AND ovr.track_id IS NOT new.skip_override
          WHERE t.id = new.track_id AND t.is_available = 1 GROUP BY t.library_id) AS x
    WHERE attention_count.library_id = x.lib;
END;

CREATE TRIGGER attention_album_tracks_share INSTEAD OF INSERT ON attention_touch WHEN new.album_tracks IS NOT NULL
BEGIN
    UPDATE attention_count SET
        missing_artist = attention_count.missing_artist + new.sign * x.missing_artist,
        missing_album = attention_count.missing_album + new.sign * x.missing_album,
        missing_year = attention_count.missing_year + new.sign * x.missing_year,
        missing_track_number = attention_count.missing_track_number + new.sign * x.missing_track_number,
        missing_cover = attention_count.missing_cover + new.sign * x.missing_cover,
        compilation_no_album_artist = attention_count.compilation_no_album_artist + new.sign * x.compilation_no_album_artist,
        probable_fake_lossless = attention_count.probable_fake_lossless + new.sign * x.probable_fake_lossless
    FROM (SELECT t.library_id AS lib,
               COUNT(*) FILTER (WHERE NOT EXISTS (SELECT 1 FROM track_participant tp WHERE tp.track_id = t.id AND tp.role = 'artist')) AS missing_artist,
               COUNT(*) FILTER (WHERE t.album_id IS NULL) AS missing_album,
               COUNT(*) FILTER (WHERE COALESCE(ovr.year, t.year, 0) = 0) AS missing_year,
               COUNT(*) FILTER (WHERE COALESCE(ovr.track_number, t.track_number, 0) <= 0) AS missing_track_number,
               COUNT(*) FILTER (WHERE (t.artwork_hash IS NULL AND alb.artwork_hash IS NULL)) AS missing_cover,
               COUNT(*) FILTER (WHERE (alb.is_compilation = 1 AND alb.album_artist_name = 'Various Artists' COLLATE BINARY)) AS compilation_no_album_artist,
               COUNT(*) FILTER (WHERE EXISTS (SELECT 1 FROM track_quality ta WHERE ta.track_id = t.id AND ta.full_hash = t.full_hash AND (t.codec IS NOT NULL AND (t.codec IN ('FLAC', 'WAV', 'AIFF', 'PCM', 'APE', 'WavPack') OR (t.codec = 'AAC' AND t.bit_depth IS NOT NULL))) AND (ta.cutoff_hz IS NOT NULL AND t.sample_rate IS NOT NULL AND ta.cutoff_hz <= MIN(21000, t.sample_rate / 2.0 - 1000)))) AS probable_fake_lossless
          FROM track t LEFT JOIN album alb ON alb.id = t.album_id
          LEFT JOIN track_override ovr ON ovr.track_id = t.id AND ovr.track_id IS NOT new.skip_override
          WHERE t.album_id = new.album_tracks AND t.is_available = 1 GROUP BY t.library_id) AS x
    WHERE attention_count.library_id = x.lib;
END;

CREATE TRIGGER attention_album_share INSTEAD OF INSERT ON attention_touch WHEN new.album_id IS NOT NULL
BEGIN
    UPDATE attention_count SET album_year_conflict = attention_count.album_year_conflict - s.album_year_conflict, duplicate_track_number = attention_count.duplicate_track_number - s.duplicate_track_number, track_number_gap = attention_count.track_number_gap - s.track_number_gap
    FROM attention_album s WHERE s.album_id = new.album_id AND attention_count.library_id = s.library_id;
    INSERT INTO attention_album (album_id, library_id, album_year_conflict, duplicate_track_number, track_number_gap)
    SELECT a.id, a.library_id,
        (SELECT CASE WHEN COUNT(DISTINCT CASE WHEN COALESCE(o.year, t.year) > 0 THEN COALESCE(o.year, t.year) END) > 1 THEN COUNT(*) ELSE 0 END
         FROM track t LEFT JOIN track_override o ON o.track_id = t.id AND o.track_id IS NOT new.skip_override WHERE t.album_id = new.album_id AND t.is_available = 1 AND t.id IS NOT new.skip_track),
        (SELECT COALESCE(SUM(g.n), 0) FROM (SELECT COUNT(*) AS n FROM track t LEFT JOIN track_override o ON o.track_id = t.id AND o.track_id IS NOT new.skip_override WHERE t.album_id = new.album_id AND t.is_available = 1 AND t.id IS NOT new.skip_track
         AND COALESCE(o.track_number, t.track_number) > 0 GROUP BY COALESCE(o.disc_number, t.disc_number, 1), COALESCE(o.track_number, t.track_number) HAVING COUNT(*) > 1) AS g),
        (SELECT COUNT(*) FROM track t LEFT JOIN track_override o ON o.track_id = t.id AND o.track_id IS NOT new.skip_override WHERE t.album_id = new.album_id AND t.is_available = 1 AND t.id IS NOT new.skip_track
         AND COALESCE(o.disc_number, t.disc_number, 1) IN (SELECT COALESCE(o2.disc_number, t2.disc_number, 1) FROM track t2 LEFT JOIN track_override o2 ON o2.track_id = t2.id AND o2.track_id IS NOT new.skip_override WHERE t2.album_id = new.album_id AND t2.is_available = 1 AND t2.id IS NOT new.skip_track
             AND COALESCE(o2.track_number, t2.track_number) > 0 GROUP BY 1 HAVING MAX(COALESCE(o2.track_number, t2.track_number)) - MIN(COALESCE(o2.track_number, t2.track_number)) + 1 - COUNT(DISTINCT COALESCE(o2.track_number, t2.track_number)) > 0))
    FROM album a WHERE a.id = new.album_id
    ON CONFLICT (album_id) DO UPDATE SET album_year_conflict = excluded.album_year_conflict,
        duplicate_track_number = excluded.duplicate_track_number, track_number_gap = excluded.track_number_gap;
    UPDATE attention_count SET album_year_conflict = attention_count.album_year_conflict + s.album_year_conflict, duplicate_track_number = attention_count.duplicate_track_number + s.duplicate_track_number, track_number_gap = attention_count.track_number_gap + s.track_number_gap
    FROM attention_album s WHERE s.album_id = new.album_id AND attention_count.library_id = s.library_id;
END;

CREATE TRIGGER attention_quality_share INSTEAD OF INSERT ON attention_touch WHEN new.quality_track IS NOT NULL
BEGIN
    UPDATE attention_count SET probable_fake_lossless = attention_count.probable_fake_lossless + new.sign * x.n
    FROM (SELECT t.library_id AS lib, COUNT(*) AS n FROM track t
          WHERE t.id = new.quality_track AND t.is_available = 1 AND EXISTS (SELECT 1 FROM track_quality ta WHERE ta.track_id = t.id AND ta.full_hash = t.full_hash AND (t.codec IS NOT NULL AND (t.codec IN ('FLAC', 'WAV', 'AIFF', 'PCM', 'APE', 'WavPack') OR (t.codec = 'AAC' AND t.bit_depth IS NOT NULL))) AND (ta.cutoff_hz IS NOT NULL AND t.sample_rate IS NOT NULL AND ta.cutoff_hz <= MIN(21000, t.sample_rate / 2.0 - 1000))) GROUP BY t.library_id) AS x
    WHERE attention_count.library_id = x.lib;
END;

CREATE TRIGGER attention_library_added AFTER INSERT ON library
BEGIN
    INSERT INTO attention_count (library_id) VALUES (new.id);
END;

-- A new track: its share, and its album's counted again with it.
CREATE TRIGGER attention_track_added AFTER INSERT ON track WHEN new.is_available = 1
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (new.id, new.album_id, NULL, NULL, NULL, NULL, 1);
END;

CREATE TRIGGER attention_track_changing BEFORE UPDATE OF library_id, album_id, is_available, year, track_number, disc_number, artwork_hash, full_hash, codec, bit_depth, sample_rate ON track
WHEN old.library_id IS NOT new.library_id OR old.album_id IS NOT new.album_id OR old.is_available IS NOT new.is_available OR old.year IS NOT new.year OR old.track_number IS NOT new.track_number OR old.disc_number IS NOT new.disc_number OR old.artwork_hash IS NOT new.artwork_hash OR old.full_hash IS NOT new.full_hash OR old.codec IS NOT new.codec OR old.bit_depth IS NOT new.bit_depth OR old.sample_rate IS NOT new.sample_rate
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.id, NULL, NULL, NULL, NULL, NULL, -1);
END;

CREATE TRIGGER attention_track_changed AFTER UPDATE OF library_id, album_id, is_available, year, track_number, disc_number, artwork_hash, full_hash, codec, bit_depth, sample_rate ON track
WHEN old.library_id IS NOT new.library_id OR old.album_id IS NOT new.album_id OR old.is_available IS NOT new.is_available OR old.year IS NOT new.year OR old.track_number IS NOT new.track_number OR old.disc_number IS NOT new.disc_number OR old.artwork_hash IS NOT new.artwork_hash OR old.full_hash IS NOT new.full_hash OR old.codec IS NOT new.codec OR old.bit_depth IS NOT new.bit_depth OR old.sample_rate IS NOT new.sample_rate
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (new.id, old.album_id, NULL, NULL, NULL, NULL, 1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, CASE WHEN new.album_id IS NOT old.album_id THEN new.album_id END, NULL, NULL, NULL, NULL, 1);
END;

-- A track going: its share, and its album's counted again without it.
CREATE TRIGGER attention_track_removing BEFORE DELETE ON track WHEN old.is_available = 1
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.id, NULL, NULL, NULL, NULL, NULL, -1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, old.album_id, NULL, old.id, NULL, NULL, 1);
END;

CREATE TRIGGER attention_correction_added AFTER INSERT ON track_override
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (new.track_id, NULL, NULL, NULL, NULL, NULL, 1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (new.track_id, NULL, NULL, NULL, new.track_id, NULL, -1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, (SELECT album_id FROM track WHERE id = new.track_id), NULL, NULL, NULL, NULL, 1);
END;

CREATE TRIGGER attention_correction_changing BEFORE UPDATE OF track_id, year, track_number, disc_number ON track_override
WHEN old.track_id IS NOT new.track_id OR old.year IS NOT new.year OR old.track_number IS NOT new.track_number OR old.disc_number IS NOT new.disc_number
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.track_id, NULL, NULL, NULL, NULL, NULL, -1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (CASE WHEN new.track_id IS NOT old.track_id THEN new.track_id END, NULL, NULL, NULL, NULL, NULL, -1);
END;

CREATE TRIGGER attention_correction_changed AFTER UPDATE OF track_id, year, track_number, disc_number ON track_override
WHEN old.track_id IS NOT new.track_id OR old.year IS NOT new.year OR old.track_number IS NOT new.track_number OR old.disc_number IS NOT new.disc_number
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.track_id, (SELECT album_id FROM track WHERE id = old.track_id), NULL, NULL, NULL, NULL, 1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (CASE WHEN new.track_id IS NOT old.track_id THEN new.track_id END, CASE WHEN new.track_id IS NOT old.track_id THEN (SELECT album_id FROM track WHERE id = new.track_id) END, NULL, NULL, NULL, NULL, 1);
END;

CREATE TRIGGER attention_correction_removing BEFORE DELETE ON track_override
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.track_id, NULL, NULL, NULL, NULL, NULL, -1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.track_id, NULL, NULL, NULL, old.track_id, NULL, 1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, (SELECT album_id FROM track WHERE id = old.track_id), NULL, NULL, old.track_id, NULL, 1);
END;

-- An artist credit: the track's first one takes it off the missing-artist list, its last one
-- going puts it back.
CREATE TRIGGER attention_artist_credited AFTER INSERT ON track_participant WHEN new.role = 'artist'
BEGIN
    UPDATE attention_count SET missing_artist = missing_artist - 1
    WHERE library_id = (SELECT t.library_id FROM track t WHERE t.id = new.track_id AND t.is_available = 1)
    AND (SELECT COUNT(*) FROM track_participant tp WHERE tp.track_id = new.track_id AND tp.role = 'artist') = 1;
END;
CREATE TRIGGER attention_artist_uncredited AFTER DELETE ON track_participant WHEN old.role = 'artist'
BEGIN
    UPDATE attention_count SET missing_artist = missing_artist + 1
    WHERE library_id = (SELECT t.library_id FROM track t WHERE t.id = old.track_id AND t.is_available = 1)
    AND NOT EXISTS (SELECT 1 FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist');
END;

CREATE TRIGGER attention_credit_changing BEFORE UPDATE OF track_id, role ON track_participant
WHEN old.track_id IS NOT new.track_id OR old.role IS NOT new.role
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.track_id, NULL, NULL, NULL, NULL, NULL, -1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (CASE WHEN new.track_id IS NOT old.track_id THEN new.track_id END, NULL, NULL, NULL, NULL, NULL, -1);
END;

CREATE TRIGGER attention_credit_changed AFTER UPDATE OF track_id, role ON track_participant
WHEN old.track_id IS NOT new.track_id OR old.role IS NOT new.role
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.track_id, NULL, NULL, NULL, NULL, NULL, 1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (CASE WHEN new.track_id IS NOT old.track_id THEN new.track_id END, NULL, NULL, NULL, NULL, NULL, 1);
END;

-- The album row's cover and compilation flags judge each of its tracks.
CREATE TRIGGER attention_album_changing BEFORE UPDATE OF artwork_hash, is_compilation, album_artist_name, id ON album
WHEN old.artwork_hash IS NOT new.artwork_hash OR old.is_compilation IS NOT new.is_compilation OR old.album_artist_name IS NOT new.album_artist_name OR old.id IS NOT new.id
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, NULL, old.id, NULL, NULL, NULL, -1);
END;

CREATE TRIGGER attention_album_changed AFTER UPDATE OF artwork_hash, is_compilation, album_artist_name, id ON album
WHEN old.artwork_hash IS NOT new.artwork_hash OR old.is_compilation IS NOT new.is_compilation OR old.album_artist_name IS NOT new.album_artist_name OR old.id IS NOT new.id
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, NULL, new.id, NULL, NULL, NULL, 1);
END;

CREATE TRIGGER attention_quality_added AFTER INSERT ON track_quality
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, NULL, NULL, NULL, NULL, new.track_id, 1);
END;

CREATE TRIGGER attention_quality_changing BEFORE UPDATE OF track_id, full_hash, cutoff_hz ON track_quality
WHEN old.track_id IS NOT new.track_id OR old.full_hash IS NOT new.full_hash OR old.cutoff_hz IS NOT new.cutoff_hz
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, NULL, NULL, NULL, NULL, old.track_id, -1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, NULL, NULL, NULL, NULL, CASE WHEN new.track_id IS NOT old.track_id THEN new.track_id END, -1);
END;

CREATE TRIGGER attention_quality_changed AFTER UPDATE OF track_id, full_hash, cutoff_hz ON track_quality
WHEN old.track_id IS NOT new.track_id OR old.full_hash IS NOT new.full_hash OR old.cutoff_hz IS NOT new.cutoff_hz
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, NULL, NULL, NULL, NULL, old.track_id, 1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, NULL, NULL, NULL, NULL, CASE WHEN new.track_id IS NOT old.track_id THEN new.track_id END, 1);
END;

CREATE TRIGGER attention_quality_removing BEFORE DELETE ON track_quality
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, NULL, NULL, NULL, NULL, old.track_id, -1);
END;

-- The counts of the rows as they stand: every available track's share and every album's.
INSERT INTO attention_count (library_id) SELECT id FROM library;
INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign)
    SELECT id, NULL, NULL, NULL, NULL, NULL, 1 FROM track WHERE is_available = 1;
INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign)
    SELECT NULL, id, NULL, NULL, NULL, NULL, 1 FROM album;
