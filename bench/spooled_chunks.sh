#!/bin/sh
# Upload chunks in flight at once: 100 concurrent 4 MiB chunks, each of its own upload session,
# against a server whose memory budget for request bodies is 16 MiB (room for four such bodies
# held in memory). Chunks are written to the spool folder as they arrive, so every one should be
# taken (200) and the server's RSS should stay near its level at rest. Prints the answers, the
# RSS at rest and at its peak (VmHWM), and the time the batch took.
#
#     bench/spooled_chunks.sh [path/to/tarnwick-server] [chunks]
#
# Needs curl, ffmpeg, sqlite3 and python3 (scripts/install-deps).
set -eu
binary=${1:-build/tarnwick-server}
chunks=${2:-100}
. "$(dirname "$0")/library_server.sh"
require_tools curl ffmpeg sqlite3 python3
bench_workspace
mkdir -p "$work/music"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=8000:duration=1" \
    "$work/music/tone.wav"
server_env="TARNWICK_BODY_MEMORY_MIB=16 TARNWICK_UPLOAD_SESSIONS_PER_USER=$chunks TARNWICK_UPLOAD_BATCH_LIMIT=$chunks"
serve_library
sqlite3 "$work/data/tarnwick.db" "UPDATE library SET accepts_uploads = 1"
sleep 1
rest=$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status")
python3 - "$base" "$token" "$library" "$chunks" <<'PY'
import http.client, json, os, sys, threading, time, collections
base, token, library, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
host, port = base[len("http://"):].split(":")
auth = {"authorization": "Bearer " + token}
size = 8 * 1024 * 1024  # two chunks each: the first is sent, the session stays open
offers = [{"full_hash": os.urandom(32).hex(), "size_bytes": size, "extension": "wav"}
          for _ in range(count)]
conn = http.client.HTTPConnection(host, int(port), timeout=120)
conn.request("POST", f"/api/v2/libraries/{library}/uploads", json.dumps({"offers": offers}),
             dict(auth, **{"content-type": "application/json"}))
answer = conn.getresponse()
verdicts = json.loads(answer.read())["verdicts"]
sessions = [v["session"] for v in verdicts if v.get("session")]
if len(sessions) != count:
    sys.exit(f"negotiation gave {len(sessions)} sessions of {count}: {answer.status}")
data = os.urandom(sessions[0]["chunk_bytes"])
codes = collections.Counter()
lock = threading.Lock()
def send(session):
    c = http.client.HTTPConnection(host, int(port), timeout=120)
    c.request("PUT", f"/api/v2/uploads/{session['session_id']}/chunks/0", data, auth)
    status = c.getresponse().status
    with lock:
        codes[status] += 1
threads = [threading.Thread(target=send, args=(s,)) for s in sessions]
started = time.monotonic()
for t in threads: t.start()
for t in threads: t.join()
print(f"{count} concurrent chunks of {len(data) >> 20} MiB: {dict(codes)} in {time.monotonic() - started:.2f} s")
PY
peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status")
echo "body memory budget 16 MiB: RSS at rest $((rest / 1024)) MiB, peak $((peak / 1024)) MiB ($(((peak - rest) / 1024)) MiB above rest)"
stop_server
