#!/bin/sh
# The scanner over 10,000 generated files, driven through the HTTP API as a user would: a full
# scan of a new library, then a rescan with nothing changed (its `openat` calls counted with
# strace when it is installed), both in files per second from the `scan_job` rows. In the same
# run Debian's `mpd` scans the same folder, when it is installed, for comparison. It installs
# nothing. Build first (`make build`), then:
#
#     bench/scan_library.sh [build-dir] [file-count]
set -eu
build=${1:-build}
count=${2:-10000}
server="$(cd "$build" && pwd)/tarnwick-server"
work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
music="$work/music"
mkdir -p "$music" "$work/templates"

# Four templates, one per container, then copies retagged so that every file is its own track.
t="$work/templates"
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:a libmp3lame "$t/t.mp3"
ffmpeg -v error -f lavfi -i sine=frequency=550:sample_rate=44100 -t 3 -c:a flac "$t/t.flac"
ffmpeg -v error -f lavfi -i sine=frequency=660:sample_rate=44100 -t 3 -c:a libvorbis "$t/t.ogg"
ffmpeg -v error -f lavfi -i sine=frequency=770:sample_rate=44100 -t 3 -c:a aac "$t/t.m4a"
/usr/bin/python3 - "$t" "$music" "$count" <<'EOF'
import os, shutil, sys
import mutagen
templates, music, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
kinds = ["mp3", "flac", "ogg", "m4a"]
for i in range(count):
    kind = kinds[i % 4]
    folder = os.path.join(music, f"artist{i // 400:02d}", f"album{i // 20:04d}")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{i % 20 + 1:02d} track{i}.{kind}")
    shutil.copyfile(os.path.join(templates, f"t.{kind}"), path)
    tags = mutagen.File(path, easy=True)
    if tags.tags is None:
        tags.add_tags()
    tags["title"] = f"Track {i}"
    tags["artist"] = f"Artist {i // 400}"
    tags["album"] = f"Album {i // 20}"
    tags["tracknumber"] = str(i % 20 + 1)
    tags.save()
EOF
echo "files: $(find "$music" -type f | wc -l) in $music"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
data="$work/data"
TARNWICK_DATA_DIR="$data" TARNWICK_BIND="127.0.0.1:$port" TARNWICK_LOG_LEVEL=warn \
    "$server" serve >"$work/server.log" 2>&1 &
server_pid=$!
pids="$server_pid"
until curl -s "$base/ready" >/dev/null 2>&1; do sleep 0.1; done

json() { /usr/bin/python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }
curl -s -H 'content-type: application/json' -H "origin: $base" \
    -d "{\"username\":\"bench\",\"password\":\"bench password 1\",\"setup_token\":\"$(cat "$data/setup-token")\"}" \
    "$base/api/v2/setup" >/dev/null
token=$(curl -s -H 'content-type: application/json' \
    -d '{"username":"bench","password":"bench password 1","device_name":"bench"}' \
    "$base/api/v2/auth/login" | json access_token)
auth="authorization: Bearer $token"

# Follows the scan's event stream to its end, then reads its row.
wait_scan() {
    curl -sN -H "$auth" "$base/api/v2/scans/$1/events" >/dev/null
    sqlite3 "$data/tarnwick.db" "SELECT status, total_files, added, skipped, errors, \
        completed_at - started_at FROM scan_job WHERE id = '$1'"
}
rate() { echo "$1" | awk -F'|' '{ printf "%d files in %d ms: %.0f files/s", $2, $6, $2 * 1000 / ($6 > 0 ? $6 : 1) }'; }

library=$(curl -s -H "$auth" -H 'content-type: application/json' \
    -d "{\"name\":\"bench\",\"path\":\"$music\",\"visibility\":\"private\"}" \
    "$base/api/v2/libraries")
full=$(wait_scan "$(echo "$library" | json scan_id)")
echo "full scan: $(rate "$full") (status|total|added|skipped|errors|ms: $full)"

library_id=$(echo "$library" | json library_id)
rescan_now() { curl -s -X POST -H "$auth" "$base/api/v2/libraries/$library_id/scans" | json scan_id; }
rescan=$(wait_scan "$(rescan_now)")
echo "no-change rescan: $(rate "$rescan") (status|total|added|skipped|errors|ms: $rescan)"
# strace slows every system call down, so the files a rescan opens are counted on another one.
if command -v strace >/dev/null; then
    strace -f -e trace=openat -o "$work/opens" -p "$server_pid" 2>/dev/null &
    strace_pid=$!
    pids="$pids $strace_pid"
    sleep 1
    wait_scan "$(rescan_now)" >/dev/null
    kill "$strace_pid" 2>/dev/null || true
    wait "$strace_pid" 2>/dev/null || true
    echo "openat calls of a no-change rescan: $(wc -l <"$work/opens"), audio files among them:" \
        "$(grep -c -E '\.(mp3|flac|ogg|m4a)"' "$work/opens" || true)"
else
    echo "strace not installed: openat count skipped"
fi
full_ms=$(echo "$full" | cut -d'|' -f6)
rescan_ms=$(echo "$rescan" | cut -d'|' -f6)
echo "rescan / full scan: $(echo "scale=4; $rescan_ms * 100 / $full_ms" | bc)%"

if ! command -v mpd >/dev/null; then
    echo "mpd not installed: comparison skipped"
    exit 0
fi
# mpd with a fresh database: the time of its first update, then of a rescan, over its socket.
mkdir -p "$work/mpd"
cat >"$work/mpd/mpd.conf" <<EOF
music_directory "$music"
db_file "$work/mpd/database"
bind_to_address "$work/mpd/socket"
log_file "$work/mpd/log"
auto_update "no"
audio_output {
    type "null"
    name "null"
}
EOF
mpd --no-daemon "$work/mpd/mpd.conf" &
pids="$pids $!"
/usr/bin/python3 - "$work/mpd/socket" <<'EOF'
import socket, sys, time
path = sys.argv[1]
for _ in range(300):
    try:
        s = socket.socket(socket.AF_UNIX); s.connect(path); break
    except OSError:
        time.sleep(0.1)
f = s.makefile("rw"); f.readline()
def command(text):
    f.write(text + "\n"); f.flush(); lines = []
    while True:
        line = f.readline()
        if line.startswith("OK") or line.startswith("ACK"):
            return lines
        lines.append(line)
def update(label):
    start = time.monotonic()
    command("update")
    time.sleep(0.01)
    while any(l.startswith("updating_db") for l in command("status")):
        time.sleep(0.01)
    ms = (time.monotonic() - start) * 1000
    songs = [l for l in command("stats") if l.startswith("songs:")]
    print(f"mpd {label}: {ms:.0f} ms ({songs[0].strip() if songs else '?'})")
update("fresh database update")
update("rescan, nothing changed")
EOF
