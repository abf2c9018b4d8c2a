-- The indexes a large first scan dropped while it adds its rows, each with the statement that
-- makes it again (its text in sqlite_schema), recorded in the transaction that drops it: whatever
-- stops the scan, the next start builds every one of them back before anything reads or migrates.
CREATE TABLE deferred_index (
    name TEXT PRIMARY KEY NOT NULL,
    sql TEXT NOT NULL
) STRICT, WITHOUT ROWID;
