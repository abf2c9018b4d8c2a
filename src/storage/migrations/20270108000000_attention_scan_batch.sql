-- A scan batch writes its new tracks with their attention shares left out and counts them all
-- once before it commits: the share of each new track and the count of its album again, one
-- for every file, were most of the scan writer's time per file. A new track (an id made for it)
-- had no share before, so its share is counted whole from the rows as they stand at the end.
-- The batch names the tracks here as it writes them and removes the rows before it commits, in
-- its own transaction, so no other connection ever sees them and a crash leaves none. While a
-- track is named, every trigger leaves its share alone: the track's own share, its credits, its
-- quality measurement, and its album's rows counted over all of the album's tracks; the album's
-- own share is counted again whole, so that one is still counted whenever a trigger asks.
CREATE TABLE attention_batch_track (
    track_id TEXT PRIMARY KEY NOT NULL
) STRICT, WITHOUT ROWID;

-- The categories one available track falls in, with no correction left out: the rules of the
-- track's share, for the batch's count (a flag that is NULL, as on a track without an album,
-- counts as not set, as in the share's own count).
CREATE VIEW attention_track_flags (track_id, library_id, missing_artist, missing_album, missing_year, missing_track_number, missing_cover, compilation_no_album_artist, probable_fake_lossless) AS
    SELECT t.id, t.library_id,
        NOT EXISTS (SELECT 1 FROM track_participant tp WHERE tp.track_id = t.id AND tp.role = 'artist'),
        t.album_id IS NULL,
        COALESCE(ovr.year, t.year, 0) = 0,
        COALESCE(ovr.track_number, t.track_number, 0) <= 0,
        (t.artwork_hash IS NULL AND alb.artwork_hash IS NULL),
        (alb.is_compilation = 1 AND alb.album_artist_name = 'Various Artists' COLLATE BINARY),
        EXISTS (SELECT 1 FROM track_quality ta WHERE ta.track_id = t.id AND ta.full_hash = t.full_hash AND (t.codec IS NOT NULL AND (t.codec IN ('FLAC', 'WAV', 'AIFF', 'PCM', 'APE', 'WavPack') OR (t.codec = 'AAC' AND t.bit_depth IS NOT NULL))) AND (ta.cutoff_hz IS NOT NULL AND t.sample_rate IS NOT NULL AND ta.cutoff_hz <= MIN(21000, t.sample_rate / 2.0 - 1000)))
    FROM track t LEFT JOIN album alb ON alb.id = t.album_id
    LEFT JOIN track_override ovr ON ovr.track_id = t.id
    WHERE t.is_available = 1;
DROP TRIGGER attention_track_share;
CREATE TRIGGER attention_track_share INSTEAD OF INSERT ON attention_touch WHEN new.track_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = new.track_id)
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

DROP TRIGGER attention_album_tracks_share;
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
          WHERE t.album_id = new.album_tracks AND t.is_available = 1 AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = t.id) GROUP BY t.library_id) AS x
    WHERE attention_count.library_id = x.lib;
END;

DROP TRIGGER attention_quality_share;
CREATE TRIGGER attention_quality_share INSTEAD OF INSERT ON attention_touch WHEN new.quality_track IS NOT NULL AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = new.quality_track)
BEGIN
    UPDATE attention_count SET probable_fake_lossless = attention_count.probable_fake_lossless + new.sign * x.n
    FROM (SELECT t.library_id AS lib, COUNT(*) AS n FROM track t
          WHERE t.id = new.quality_track AND t.is_available = 1 AND EXISTS (SELECT 1 FROM track_quality ta WHERE ta.track_id = t.id AND ta.full_hash = t.full_hash AND (t.codec IS NOT NULL AND (t.codec IN ('FLAC', 'WAV', 'AIFF', 'PCM', 'APE', 'WavPack') OR (t.codec = 'AAC' AND t.bit_depth IS NOT NULL))) AND (ta.cutoff_hz IS NOT NULL AND t.sample_rate IS NOT NULL AND ta.cutoff_hz <= MIN(21000, t.sample_rate / 2.0 - 1000))) GROUP BY t.library_id) AS x
    WHERE attention_count.library_id = x.lib;
END;

-- A named track's album is counted again by the batch, once.
DROP TRIGGER attention_track_added;
CREATE TRIGGER attention_track_added AFTER INSERT ON track WHEN new.is_available = 1 AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = new.id)
BEGIN
    INSERT INTO attention_touch (track_id, album_id, album_tracks, skip_track, skip_override, quality_track, sign) VALUES (new.id, new.album_id, NULL, NULL, NULL, NULL, 1);
END;

DROP TRIGGER attention_artist_credited;
CREATE TRIGGER attention_artist_credited AFTER INSERT ON track_participant WHEN new.role = 'artist' AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = new.track_id)
BEGIN
    UPDATE attention_count SET missing_artist = missing_artist - 1
    WHERE library_id = (SELECT t.library_id FROM track t WHERE t.id = new.track_id AND t.is_available = 1)
    AND (SELECT COUNT(*) FROM track_participant tp WHERE tp.track_id = new.track_id AND tp.role = 'artist') = 1;
END;
DROP TRIGGER attention_artist_uncredited;
CREATE TRIGGER attention_artist_uncredited AFTER DELETE ON track_participant WHEN old.role = 'artist' AND NOT EXISTS (SELECT 1 FROM attention_batch_track b WHERE b.track_id = old.track_id)
BEGIN
    UPDATE attention_count SET missing_artist = missing_artist + 1
    WHERE library_id = (SELECT t.library_id FROM track t WHERE t.id = old.track_id AND t.is_available = 1)
    AND NOT EXISTS (SELECT 1 FROM track_participant tp WHERE tp.track_id = old.track_id AND tp.role = 'artist');
END;
