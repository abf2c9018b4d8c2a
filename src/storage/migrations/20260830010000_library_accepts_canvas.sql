-- Independent of accepts_uploads; every library starts without canvas videos.
ALTER TABLE library ADD COLUMN accepts_canvas INTEGER NOT NULL DEFAULT 0;
