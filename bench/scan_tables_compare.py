#!/usr/bin/env python3
"""Compares what two scans of the same folder left in two data folders' databases, so that a change
to the scan's writes can be shown to leave every row as before: every table's rows with the random
ids replaced by stable labels (a track by its path, an album by its title, an artist or genre by
its name) and the times left out, sorted; each entity's library events in their order. Prints the tables
that differ and exits 1 when any does.

    bench/scan_tables_compare.py data-a/tarnwick.db data-b/tarnwick.db

The two databases come from two servers, one of each build, each started on a data folder of its
own, set up, and given a library on the same music folder (bench/scan_library.sh generates and
keeps one: its third argument), once its first scan has completed."""
import re, sqlite3, sys

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
# secrets and keys differ per data folder; the version counters move once per batch, and a
# batch ends on a clock
SKIP = {"table_change", "scan_job", "scan_error", "sqlite_sequence", "account", "session",
        "instance_metadata", "duplicate_inputs", "_schema_migrations"}
TIMEY = re.compile(r"(_at|_ms_at|changed|cursor|serial)$")

def labels(db):
    out = {}
    for sql, tag in [("SELECT id, relative_path FROM track", "T"), ("SELECT id, title FROM album", "A"),
                     ("SELECT id, name FROM artist", "R"), ("SELECT id, name FROM genre", "G"),
                     ("SELECT id, name FROM library", "L"), ("SELECT id, username FROM account", "U"),
                     ("SELECT id, 'scan' FROM scan_job", "S")]:
        try:
            for i, name in db.execute(sql):
                out[i] = f"{tag}:{name}"
        except sqlite3.Error:
            pass
    return out

def dump(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    names = labels(db)
    tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table'")]
    result = {}
    for t in tables:
        if t in SKIP or t.startswith("sqlite_") or "_fts_" in t or t.endswith("_fts"):
            continue
        cols = [r[1] for r in db.execute(f'PRAGMA table_info("{t}")')]
        keep = [c for c in cols if not TIMEY.search(c) and c not in ("event_id",)]
        if not keep:
            continue
        rows = []
        for row in db.execute("SELECT " + ", ".join(f'"{c}"' for c in keep) + f' FROM "{t}"'):
            rows.append(tuple(names.get(v, "<id>") if isinstance(v, str) and UUID.match(v) else v for v in row))
        rows.sort(key=repr)
        result[t] = (keep, rows)
    # the full-text rows by track
    try:
        rows = [(names.get(r[0], r[0]),) + r[1:] for r in db.execute("SELECT track_id, title, album, artists, genres FROM track_fts")]
        result["track_fts"] = (["track", "title", "album", "artists", "genres"], sorted(rows, key=repr))
    except sqlite3.Error:
        pass
    # each entity's events in their order: a file that waits for its cover is written a moment
    # after the files behind it, so the order of different entities' events moves by timing
    by_entity = {}
    for r in db.execute("SELECT entity_type, entity_id, action, payload_json FROM library_event ORDER BY cursor"):
        by_entity.setdefault((r[0], names.get(r[1], "<id>")), []).append((r[2], r[3]))
    rows = sorted(((k[0], k[1], tuple(v)) for k, v in by_entity.items()), key=repr)
    result["library_event(order)"] = (["type", "entity", "actions"], rows)
    return result

a, b = dump(sys.argv[1]), dump(sys.argv[2])
bad = 0
for t in sorted(set(a) | set(b)):
    if a.get(t) != b.get(t):
        bad += 1
        ra, rb = a.get(t, ([], []))[1], b.get(t, ([], []))[1]
        print(f"DIFFERS {t}: {len(ra)} rows / {len(rb)} rows")
        for x, y in zip(ra, rb):
            if x != y:
                print("   ", x, "\n   ", y)
                break
print(f"{len(set(a) | set(b))} tables compared, {bad} differ")
sys.exit(1 if bad else 0)
