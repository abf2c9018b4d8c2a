-- A deletion's batch takes its tracks' share out of the attention counts with one grouped
-- statement (library/lifecycle/library_purge.cpp), and counts each album it touched again once,
-- after its tracks are gone: the track trigger counted the album again for every deleted track
-- (an album of ten tracks ten times over), a third of a track's deletion at the size of a large
-- library. While the batch's library is named in `summary_batch_deletion` the trigger leaves
-- that library's rows to it.
--
-- The view takes the listed tracks' share as a JSON array of their ids (`tracks`); its other
-- triggers are made again as they were, since dropping the view drops them.
DROP VIEW attention_touch;
CREATE VIEW attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign, tracks) AS
    SELECT NULL, NULL, NULL, NULL, NULL, NULL, 0, NULL WHERE 0;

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

-- The listed tracks' share at once, each track sought by its id from the list.
CREATE TRIGGER attention_tracks_share INSTEAD OF INSERT ON attention_touch WHEN new.tracks IS NOT NULL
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
          FROM json_each(new.tracks) j CROSS JOIN track t ON t.id = j.value LEFT JOIN album alb ON alb.id = t.album_id
          LEFT JOIN track_override ovr ON ovr.track_id = t.id AND ovr.track_id IS NOT new.skip_override
          WHERE t.is_available = 1 GROUP BY t.library_id) AS x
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

-- A track going: its share, and its album's counted again without it; a batch's tracks are
-- taken out by the batch.
DROP TRIGGER attention_track_removing;
CREATE TRIGGER attention_track_removing BEFORE DELETE ON track
WHEN old.is_available = 1 AND NOT EXISTS (SELECT 1 FROM summary_batch_deletion WHERE library_id = old.library_id)
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (old.id, NULL, NULL, NULL, NULL, NULL, -1);
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (NULL, old.album_id, NULL, old.id, NULL, NULL, 1);
END;
