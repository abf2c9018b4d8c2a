#!/bin/sh
# Uploads on loopback: a 100 MiB and a 1 GiB file sent in 4 MiB chunks by one local client
# (MB/s, the server's peak RSS above idle after each), the commit of the 1 GiB file (bound by
# hashing it; the move into place is a rename), a negotiation of 200 offers (latency), and, on a
# copy of the database holding 10,000 sessions, the time of one chunk's UPDATE (all the write
# lock covers per chunk) and the sweep's query plan. The script builds its own data folder and
# library and starts the server itself:
#
#     bench/uploads.sh [path/to/tarnwick-server]
#
# Needs curl, ffmpeg, sqlite3, b3sum and python3 (installed by scripts/install-deps).
set -eu
binary=${1:-build/tarnwick-server}
for tool in curl ffmpeg sqlite3 b3sum python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (run scripts/install-deps)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

port=$(( 20000 + $$ % 20000 ))
base="http://127.0.0.1:$port"
mkdir -p "$work/music"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=1" \
    "$work/music/tone.wav"
server_env="TARNWICK_UPLOAD_MAX_FILE_BYTES=2147483648 TARNWICK_UPLOAD_LIBRARY_QUOTA_BYTES=8589934592"
. "$(dirname "$0")/library_server.sh"
serve_library
sqlite3 "$work/data/tarnwick.db" "UPDATE library SET accepts_uploads = 1"

rss_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status"; }
idle=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status")

# PCM made from noise, so no two files share bytes: 100 MiB and 1 GiB.
make_file() { # name bytes
    seconds=$(( $2 / 176400 + 1 ))
    ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=sample_rate=44100:duration=$seconds:seed=$3" \
        -ac 2 -c:a pcm_s16le "$work/$1"
}
make_file small.wav 104857600 1
make_file big.wav 1073741824 2

upload() { # file -> prints "<session> <seconds>"
    python3 - "$base" "$token" "$library" "$work/$1" <<'PY'
import http.client, json, os, subprocess, sys, time
base, token, library, path = sys.argv[1:5]
host, port = base[len("http://"):].split(":")
size = os.path.getsize(path)
digest = subprocess.run(["b3sum", "--no-names", path], capture_output=True, text=True).stdout.strip()
conn = http.client.HTTPConnection(host, int(port), timeout=600)
auth = {"authorization": "Bearer " + token}
body = json.dumps({"offers": [{"full_hash": digest, "size_bytes": size, "extension": "wav"}]})
conn.request("POST", f"/api/v2/libraries/{library}/uploads", body,
             dict(auth, **{"content-type": "application/json"}))
verdict = json.loads(conn.getresponse().read())["verdicts"][0]
session = verdict["session"]
chunk = session["chunk_bytes"]
started = time.monotonic()
with open(path, "rb") as f:
    index = 0
    while True:
        data = f.read(chunk)
        if not data:
            break
        conn.request("PUT", f"/api/v2/uploads/{session['session_id']}/chunks/{index}", data, auth)
        answer = conn.getresponse()
        answer.read()
        if answer.status != 200:
            sys.exit(f"chunk {index}: {answer.status}")
        index += 1
print(session["session_id"], time.monotonic() - started)
PY
}

for file in small.wav big.wav; do
    size=$(stat -c%s "$work/$file")
    set -- $(upload "$file")
    session=$1
    seconds=$2
    peak=$(rss_kib)
    echo "upload $file ($size bytes, 4 MiB chunks): $(python3 -c "print(round($size / 1048576 / $seconds, 1))") MiB/s; peak RSS $(( (peak - idle) / 1024 )) MiB above idle ($(( idle / 1024 )) MiB)"
done

start=$(date +%s.%N)
answer=$(curl -fsS -X POST -H "authorization: Bearer $token" "$base/api/v2/uploads/$session/commit")
end=$(date +%s.%N)
echo "commit of 1 GiB: $(python3 -c "print(round($end - $start, 2))") s ($answer)"

offers=$(python3 -c "
import json, os
print(json.dumps({'offers': [{'full_hash': os.urandom(32).hex(), 'size_bytes': 1000, 'extension': 'flac'} for _ in range(200)]}))")
# The library grows to 100,000 tracks first: its space in use is summed by every negotiation.
sqlite3 "$work/data/tarnwick.db" "DELETE FROM upload_session;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO track (id, library_id, relative_path, file_size, file_modified_at, quick_hash,
full_hash, title, duration_ms, is_available, created_at, updated_at)
SELECT printf('20000000-0000-4000-8000-%012d', i), '$library', 'gen/' || i || '.flac', 30000000,
1, printf('%064x', i), printf('%064x', i), 'T' || i, 200000, 1, 1, 1 FROM n; ANALYZE;"
echo "negotiation plans at 100,000 tracks:"
sqlite3 "$work/data/tarnwick.db" "EXPLAIN QUERY PLAN SELECT COALESCE(SUM(file_size), 0) FROM track WHERE library_id = '$library' AND is_available = 1" \
    "EXPLAIN QUERY PLAN SELECT id FROM track WHERE library_id = '$library' AND full_hash = 'x' AND is_available = 1 ORDER BY id LIMIT 1"
total=0
for i in 1 2 3 4 5; do
    t=$(curl -sS -o /dev/null -w '%{time_total}' -H "authorization: Bearer $token" \
        -H 'content-type: application/json' -d "$offers" "$base/api/v2/libraries/$library/uploads")
    total=$(python3 -c "print($total + $t)")
done
echo "negotiation of 200 offers (TARNWICK_UPLOAD_SESSIONS_PER_USER=4): $(python3 -c "print(round($total / 5 * 1000, 1))") ms each, the write lock held within it"
stop_server

cp "$work/data/tarnwick.db" "$work/sessions.db"
sqlite3 "$work/sessions.db" "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO account (id, username, password_hash, role, created_at, updated_at)
SELECT printf('00000000-0000-4000-8000-%012d', i), 'u' || i, 'x', 'user', 0, 0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO upload_session (id, library_id, user_id, declared_hash, declared_size, extension, created_at, expires_at)
SELECT printf('10000000-0000-4000-8000-%012d', i), '$library', printf('00000000-0000-4000-8000-%012d', i),
printf('%064d', i), 1000, 'flac', 0, 1000000 + i FROM n; ANALYZE;"
echo "the sweep's plan at 10,000 sessions:"
sqlite3 "$work/sessions.db" "EXPLAIN QUERY PLAN SELECT s.id, s.library_id, s.declared_hash, s.extension, l.root_path FROM upload_session s JOIN library l ON l.id = s.library_id WHERE s.expires_at <= 1000010"
echo "one chunk's UPDATE at 10,000 sessions (the write lock's whole hold):"
printf ".timer on\nUPDATE upload_session SET next_chunk = 1, received_bytes = 4194304 WHERE id = '10000000-0000-4000-8000-000000005000' AND next_chunk = 0;\n" |
    sqlite3 "$work/sessions.db"
