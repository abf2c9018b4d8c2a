-- One counter per table, moved by every commit that writes the table: a remembered answer keys
-- on the counters of the tables it read, so a write elsewhere leaves it standing. The rows are
-- kept by the migration runner (one per table, a table added later included), and the counters
-- are moved by the storage layer's connections in the transaction that writes the table.
CREATE TABLE table_change (
    name TEXT NOT NULL PRIMARY KEY,
    serial INTEGER NOT NULL DEFAULT 0
) STRICT, WITHOUT ROWID;
