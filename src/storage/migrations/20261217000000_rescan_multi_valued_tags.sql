-- Every artist and genre item of a file now reaches the catalogue, not the first alone: each
-- library's next scan reads every file again so that stored tracks pick the others up.
UPDATE library SET full_scan_requested_at = unixepoch() * 1000
    WHERE full_scan_requested_at IS NULL;
