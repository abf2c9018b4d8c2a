#!/bin/sh
# The database's write-ahead log under play reports through the API: a server over a library of
# generated tracks (bench/library_server.sh), then plays reported with Subsonic `scrobble`, 400 a
# request. First 3 clients at once until all but the last 10,000 of PLAYS plays are in, the log's
# file size and last frame sampled every 10 ms: the largest log seen, as a file and as frames in
# use, and the plays a second. Then one client alone for the last 10,000, each request's log
# measured exactly from the log index's header (its last frame before and after, a restart seen
# as a fall): the log bytes per play report, on a journal and summaries of nearly PLAYS plays, and
# how those bytes part among the tables and indexes whose pages they carry. Build first
# (`make build`), then:
#
#     bench/wal_growth.sh [build-dir] [plays] [tracks]
#
# With TW_WAL_MUSIC set to a folder, the generated tracks are kept there (one folder per count)
# and later runs reuse them.
#
# The goal: a log never past 512 MB (twice the length at which it starts over, when that is
# larger); the log bytes per play report are reported, with no goal of their own. Needs ffmpeg, python3 with mutagen, sqlite3, curl
# and md5sum (installed by scripts/install-deps).
set -eu
build=${1:-build}
plays=${2:-200000}
tracks=${3:-2000}
binary="$(cd "$build" && pwd)/tarnwick-server"
. "$(dirname "$0")/library_server.sh"
require_tools ffmpeg /usr/bin/python3 sqlite3 curl md5sum
bench_workspace
# The generated tracks, kept in TW_WAL_MUSIC for later runs when it is set (100,000 files take
# minutes to make): made once per count, then linked in as the library's folder.
if [ -n "${TW_WAL_MUSIC:-}" ]; then
    music="$TW_WAL_MUSIC/$tracks"
    ln -s "$music" "$work/music"
else
    music="$work/music"
fi
if [ ! -e "$music/.complete" ]; then
mkdir -p "$music"
ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 \
    -c:a libmp3lame "$work/t.mp3"
/usr/bin/python3 - "$work/t.mp3" "$music" "$tracks" <<'EOF'
import multiprocessing, os, shutil, sys
import mutagen
template, music, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
def make(i):
    folder = os.path.join(music, f"album{i // 20:04d}")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{i % 20 + 1:02d} track{i}.mp3")
    shutil.copyfile(template, path)
    tags = mutagen.File(path, easy=True)
    if tags.tags is None:
        tags.add_tags()
    tags["title"] = f"Track {i}"
    tags["artist"] = f"Artist {i // 200}"
    tags["album"] = f"Album {i // 20}"
    tags.save()
# A hundred thousand files take minutes on one process.
with multiprocessing.Pool(min(4, os.cpu_count() or 1)) as workers:
    workers.map(make, range(count), chunksize=200)
EOF
touch "$music/.complete"
fi

serve_library "$tracks"
sqlite3 "$work/data/tarnwick.db" "SELECT id FROM track" >"$work/track-ids"
[ "$(wc -l <"$work/track-ids")" = "$tracks" ] || { echo "the scan did not finish" >&2; exit 1; }
curl -fsS -X PUT -H "authorization: Bearer $token" -H 'content-type: application/json' \
    -d '{"password":"subsonic pass 1"}' "$base/api/v2/admin/users/bench/subsonic-credential" \
    -o /dev/null

/usr/bin/python3 - "$base" "$work/data/tarnwick.db" "$work/track-ids" "$plays" <<'EOF'
import hashlib, os, random, struct, sys, threading, time, urllib.parse, urllib.request

base, db, ids_file, plays = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
ids = open(ids_file).read().split()
salt = "c19b2d"
auth = {"u": "bench", "s": salt, "v": "1.16.1", "c": "bench", "f": "json",
        "t": hashlib.md5(("subsonic pass 1" + salt).encode()).hexdigest()}
per_request = 400
clock = [int(time.time() * 1000) - 10 ** 9]
clock_lock = threading.Lock()

def report(rng):
    with clock_lock:
        first = clock[0]
        clock[0] += per_request
    pairs = list(auth.items()) + [("submission", "true")]
    for n in range(per_request):
        pairs += [("id", rng.choice(ids)), ("time", str(first + n))]
    body = urllib.parse.urlencode(pairs).encode()
    request = urllib.request.Request(base + "/rest/scrobble.view", data=body, headers={
        "content-type": "application/x-www-form-urlencoded"})
    with urllib.request.urlopen(request, timeout=120) as answer:
        text = answer.read()
    if b'"status":"ok"' not in text:
        raise SystemExit("scrobble failed: " + text[:200].decode(errors="replace"))

def log_index():
    # The first copy of the log index's header: the page size at 14, the last frame at 16.
    with open(db + "-shm", "rb") as shm:
        header = shm.read(48)
    page = struct.unpack_from("<H", header, 14)[0]
    return (65536 if page == 1 else page), struct.unpack_from("<I", header, 16)[0]

def log_file():
    try:
        return os.path.getsize(db + "-wal")
    except OSError:
        return 0

# Three clients at once until all but the last plays are in, the log sampled beside them.
done = threading.Event()
largest = {"file": 0, "frames": 0}
def sample():
    while not done.is_set():
        largest["file"] = max(largest["file"], log_file())
        largest["frames"] = max(largest["frames"], log_index()[1])
        time.sleep(0.01)
alone = 25
left = [plays - alone * per_request]
left_lock = threading.Lock()
failures = []
def client(seed):
    rng = random.Random(seed)
    try:
        while True:
            with left_lock:
                if left[0] <= 0:
                    return
                left[0] -= per_request
            report(rng)
    except BaseException as error:
        failures.append(error)
sampler = threading.Thread(target=sample)
sampler.start()
start = time.monotonic()
clients = [threading.Thread(target=client, args=(seed,)) for seed in (2, 3, 4)]
for c in clients:
    c.start()
for c in clients:
    c.join()
seconds = time.monotonic() - start
done.set()
sampler.join()
if failures:
    raise SystemExit(f"a client failed: {failures[0]}")
page, _ = log_index()
print(f"plays reported by 3 clients: {plays - alone * per_request} in {seconds:.1f} s "
      f"({(plays - alone * per_request) / seconds:.0f} a second)")
print(f"largest log file: {largest['file'] / 2 ** 20:.1f} MB; largest log in use: "
      f"{largest['frames'] * (page + 24) / 2 ** 20:.1f} MB")

# Then one client alone, on the journal and summaries the plays above left: each request's frames
# exactly (a restart comes as the writer takes the write lock, before its commit, so a fall means
# its frames are the log's whole length).
rng = random.Random(1)
frames = 0
written = {}  # page number: the frames of it the requests wrote
def pages_of(first, last, page):
    # The page numbers of frames first..last (counted from 1): each frame's header starts with it.
    with open(db + "-wal", "rb") as log:
        for n in range(first, last + 1):
            log.seek(32 + (n - 1) * (page + 24))
            number = struct.unpack(">I", log.read(4))[0]
            written[number] = written.get(number, 0) + 1
for _ in range(alone):
    _, before = log_index()
    report(rng)
    page, after = log_index()
    frames += after - before if after >= before else after
    pages_of(before + 1 if after >= before else 1, after, page)
print(f"log per play report (one client, {alone * per_request} plays): "
      f"{frames * (page + 24) / (alone * per_request) / 1024:.1f} KB")
# Where those frames went: each page's table or index as the database holds it now.
import sqlite3
owner = dict(sqlite3.connect(f"file:{db}?mode=ro", uri=True).execute(
    "SELECT pageno, name FROM dbstat"))
per_tree = {}
for number, count in written.items():
    name = owner.get(number, "(free or new)")
    per_tree[name] = per_tree.get(name, 0) + count
for name, count in sorted(per_tree.items(), key=lambda item: -item[1])[:15]:
    print(f"  {count * (page + 24) / (alone * per_request) / 1024:5.2f} KB a play: {name}")
EOF
