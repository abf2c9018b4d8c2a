#!/usr/bin/env python3
"""The leaf-page writes a library's deletion costs each b-tree, for orders of taking its tracks.

Usage: deletion_page_writes.py CATALOGUE [LIBRARY_NAME] [BATCH]
(e.g. the size bench's prepared catalogue, "Library 0", 450).

Each batch of BATCH tracks commits the leaf pages its rows' entries sit on, so a b-tree's writes
over the run are the distinct (batch, leaf page) pairs: a page holding entries of many batches is
written once by each. An entry's leaf page is estimated from its rank in the b-tree's key order
(the leaf pages share the entries evenly). Read-only: the catalogue is opened with mode=ro.
"""
import sqlite3
import sys


def main():
    path = sys.argv[1]
    name = sys.argv[2] if len(sys.argv) > 2 else "Library 0"
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 450
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    library = db.execute("SELECT id FROM library WHERE name = ?", (name,)).fetchone()[0]
    tracks = db.execute("SELECT id, rowid, COALESCE(album_id, '') FROM track WHERE library_id = ?",
                        (library,)).fetchall()
    orders = {
        "album": sorted(tracks, key=lambda t: (t[2], t[1])),
        "id": sorted(tracks, key=lambda t: t[0]),
        "rowid": sorted(tracks, key=lambda t: t[1]),
    }
    batch_of = {o: {t[0]: i // size for i, t in enumerate(v)} for o, v in orders.items()}
    by_rowid = {t[1]: t[0] for t in tracks}
    leaves = dict(db.execute("SELECT name, SUM(pagetype = 'leaf') FROM dbstat GROUP BY name"))
    results = []

    def account(btree, owners):
        """owners: the track id of each entry (None: another library's), in key order."""
        count, pages = len(owners), leaves.get(btree, 0)
        if count == 0 or pages == 0:
            return
        writes = []
        for order in orders:
            seen = set()
            for rank, owner in enumerate(owners):
                batch = batch_of[order].get(owner)
                if batch is not None:
                    seen.add((batch, rank * pages // count))
            writes.append(len(seen))
        results.append((btree, pages, writes))

    tables = [name for (name,) in db.execute(
        "SELECT m.name FROM sqlite_master m WHERE m.type = 'table' AND (m.name = 'track' OR "
        "EXISTS (SELECT 1 FROM pragma_table_info(m.name) WHERE name = 'track_id'))")]
    for table in tables:
        ref = "id" if table == "track" else "track_id"
        sql = db.execute("SELECT sql FROM sqlite_master WHERE name = ?", (table,)).fetchone()[0]
        if sql.startswith("CREATE VIRTUAL"):
            continue
        rowid_table = "WITHOUT ROWID" not in sql.upper()
        if rowid_table:
            account(table, [r[0] for r in db.execute(f"SELECT {ref} FROM {table} ORDER BY rowid")])
        indexes = db.execute("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND "
                             "tbl_name = ?", (table,)).fetchall()
        if not rowid_table:
            indexes.append((table, None))  # the table is its primary key's b-tree
        for index, index_sql in indexes:
            if index == table:
                columns = [(c, 0, "BINARY") for (c,) in db.execute(
                    f"SELECT name FROM pragma_table_info('{table}') WHERE pk > 0 ORDER BY pk")]
            else:
                columns = db.execute(f"SELECT name, desc, coll FROM pragma_index_xinfo('{index}') "
                                     "WHERE key = 1 ORDER BY seqno").fetchall()
            if not columns or any(c is None for c, _, _ in columns):
                continue  # an index on an expression
            order = ", ".join(f'"{c}" COLLATE {coll} {"DESC" if desc else "ASC"}'
                              for c, desc, coll in columns)
            if rowid_table:
                order += ", rowid"
            where = ""
            if index_sql and " WHERE " in index_sql:
                where = " WHERE " + index_sql.split(" WHERE ", 1)[1]
            account(index, [r[0] for r in db.execute(
                f"SELECT {ref} FROM {table}{where} ORDER BY {order}")])
    # The full-text rows are numbered as their tracks are.
    for table in ("track_fts_content", "track_fts_docsize"):
        account(table, [by_rowid.get(r[0]) for r in db.execute(f"SELECT id FROM {table} ORDER BY id")])
    results.sort(key=lambda r: -max(r[2]))
    print(f"{'b-tree':42} {'leaves':>7} " + " ".join(f"{o + ' order':>12}" for o in orders))
    totals = [0] * len(orders)
    for btree, pages, writes in results:
        print(f"{btree:42} {pages:7} " + " ".join(f"{w:12}" for w in writes))
        totals = [a + b for a, b in zip(totals, writes)]
    print(f"{'all of them':42} {'':7} " + " ".join(f"{t:12}" for t in totals))
    print(f"{'  as MB of 4 KiB pages':42} {'':7} " + " ".join(f"{t * 4 // 1024:12}" for t in totals))


if __name__ == "__main__":
    main()
