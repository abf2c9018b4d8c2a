#!/bin/sh
# The scanner over 10,000 generated files with covers and lyrics, driven through the HTTP API as
# a user would: a full scan of a new library, then a rescan with nothing changed (its `openat`
# calls counted with strace when it is installed), both timed through the API and by their
# `scan_job` rows. In the same
# run Debian's `mpd` scans the same folder, when it is installed (`scripts/install-deps --bench`),
# for comparison. It installs nothing. Build first (`make build`), then:
#
#     bench/scan_library.sh [build-dir] [file-count] [music-dir]
#
# A music folder named as the third argument is kept and used again by the next run when it
# already holds that many files (generating 10,000 of them takes longer than scanning them).
#
# The server runs without the quality analysis unless TARNWICK_QUALITY_PARALLELISM is set: after
# the full scan it would measure every new FLAC file (an ffprobe and an ffmpeg each, about a
# file a second here, so half an hour for 2,500 files), and the rescan is to be measured against
# an idle machine, as mpd's is.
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
music=${3:-"$work/music"}
mkdir -p "$music" "$work/templates"
music=$(cd "$music" && pwd)
if [ "$(find "$music" -type f | wc -l)" -ne "$count" ]; then

# Four templates, one per container, then copies retagged so that every file is its own track,
# each with its album's cover (one small JPEG per album) and a few lines of lyrics in its tags.
t="$work/templates"
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:a libmp3lame "$t/t.mp3"
ffmpeg -v error -f lavfi -i sine=frequency=550:sample_rate=44100 -t 3 -c:a flac "$t/t.flac"
ffmpeg -v error -f lavfi -i sine=frequency=660:sample_rate=44100 -t 3 -c:a libvorbis "$t/t.ogg"
ffmpeg -v error -f lavfi -i sine=frequency=770:sample_rate=44100 -t 3 -c:a aac "$t/t.m4a"
/usr/bin/python3 - "$t" "$music" "$count" <<'EOF'
import base64, os, shutil, subprocess, sys
import mutagen
from mutagen.flac import Picture
from mutagen.id3 import APIC, USLT
from mutagen.mp4 import MP4Cover
templates, music, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
kinds = ["mp3", "flac", "ogg", "m4a"]
covers = {}
def cover(album):
    if album not in covers:
        path = os.path.join(templates, f"cover{album}.jpg")
        colour = f"0x{(album * 2654435761) & 0xffffff:06x}"
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        f"color=c={colour}:s=300x300:d=1", "-frames:v", "1", path], check=True)
        with open(path, "rb") as f:
            covers[album] = f.read()
    return covers[album]
for i in range(count):
    kind = kinds[i % 4]
    album = i // 20
    folder = os.path.join(music, f"artist{i // 400:02d}", f"album{album:04d}")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{i % 20 + 1:02d} track{i}.{kind}")
    shutil.copyfile(os.path.join(templates, f"t.{kind}"), path)
    tags = mutagen.File(path, easy=True)
    if tags.tags is None:
        tags.add_tags()
    tags["title"] = f"Track {i}"
    tags["artist"] = f"Artist {i // 400}"
    tags["album"] = f"Album {album}"
    tags["tracknumber"] = str(i % 20 + 1)
    tags.save()
    image = cover(album)
    lyrics = f"First line of track {i}\nSecond line of track {i}\nLast line"
    full = mutagen.File(path)
    if kind == "mp3":
        full.tags.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=image))
        full.tags.add(USLT(encoding=3, lang="eng", desc="", text=lyrics))
    elif kind == "m4a":
        full.tags["covr"] = [MP4Cover(image, imageformat=MP4Cover.FORMAT_JPEG)]
        full.tags["\xa9lyr"] = [lyrics]
    else:
        picture = Picture()
        picture.type, picture.mime, picture.data = 3, "image/jpeg", image
        if kind == "flac":
            full.add_picture(picture)
        else:
            full["metadata_block_picture"] = [base64.b64encode(picture.write()).decode("ascii")]
        full["lyrics"] = [lyrics]
    full.save()
EOF
fi
echo "files: $(find "$music" -type f | wc -l) in $music"
# Both scans below read the files from memory, as far as it holds them: without this the first
# (ours) read them from the disk whenever other work had pushed them out of the page cache, and
# mpd's then found them there. They are read in again before mpd's.
find "$music" -type f -exec cat {} + >/dev/null

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
data="$work/data"
quality=${TARNWICK_QUALITY_PARALLELISM:-0}
echo "quality analysis: TARNWICK_QUALITY_PARALLELISM=$quality"
TARNWICK_QUALITY_PARALLELISM=$quality TARNWICK_DATA_DIR="$data" \
    TARNWICK_BIND="127.0.0.1:$port" TARNWICK_LOG_LEVEL=warn \
    "$server" serve >"$work/server.log" 2>&1 &
server_pid=$!
pids="$server_pid"
until curl -s "$base/ready" >/dev/null 2>&1; do sleep 0.1; done

json() { /usr/bin/python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }
curl -s -H 'content-type: application/json' -H "origin: $base" \
    -d "{\"username\":\"bench\",\"password\":\"bench password 1\",\"setup_token\":\"$(cat "$data/setup-token")\"}" \
    "$base/api/v2/setup" >/dev/null
# Signs in again before each scan: a bearer lives 15 minutes, less than a first scan of a
# million files takes.
sign_in() {
    token=$(curl -s -H 'content-type: application/json' \
        -d '{"username":"bench","password":"bench password 1","device_name":"bench"}' \
        "$base/api/v2/auth/login" | json access_token)
    auth="authorization: Bearer $token"
}
sign_in

# A scan's row.
scan_row() {
    sqlite3 "$data/tarnwick.db" "SELECT status, total_files, added, skipped, errors, \
        completed_at - started_at FROM scan_job WHERE id = '$1'"
}
# Follows the scan's event stream to its end, then reads its row.
wait_scan() {
    curl -sN -H "$auth" "$base/api/v2/scans/$1/events" >/dev/null
    scan_row "$1"
}
# Sends the request that starts a scan (method, path, JSON body or nothing) and follows the
# scan's event stream to its end, timed inside one process as mpd's update is below (starting
# curl twice costs 40-90 ms on a loaded machine, more than a rescan's share): prints the scan
# id, the library id when the answer has one, and the milliseconds.
api_scan() {
    /usr/bin/python3 - "$port" "$token" "$@" <<'EOF'
import http.client, json, sys, time
port, token, method, path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
body = sys.argv[5] if len(sys.argv) > 5 else None
headers = {"authorization": "Bearer " + token}
if body is not None:
    headers["content-type"] = "application/json"
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=3600)
start = time.monotonic()
connection.request(method, path, body=body, headers=headers)
answer = json.loads(connection.getresponse().read())
connection.request("GET", f"/api/v2/scans/{answer['scan_id']}/events", headers=headers)
events = connection.getresponse()
while events.read(65536):
    pass
print(answer["scan_id"], answer.get("library_id", "-"), round((time.monotonic() - start) * 1000))
EOF
}
rate() { echo "$1" | awk -F'|' '{ printf "%d files in %d ms: %.0f files/s", $2, $6, $2 * 1000 / ($6 > 0 ? $6 : 1) }'; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# CPU time of a process and all its threads so far (user + system), in milliseconds.
tick_ms=$((1000 / $(getconf CLK_TCK)))
cpu_ms() { awk -v t="$tick_ms" '{ sub(/^.*\) /, ""); print ($12 + $13) * t }' "/proc/$1/stat"; }
# The same with the processes it started and has waited for (ffprobe and ffmpeg).
cpu_with_children_ms() {
    awk -v t="$tick_ms" '{ sub(/^.*\) /, ""); print ($12 + $13 + $14 + $15) * t }' "/proc/$1/stat"
}

# The write-ahead log through the first scan and the background work it leaves (the bound: never
# past 512 MB, or twice the length at which it starts over when that is larger), sampled every
# 10 ms beside the scan by bench/wal_sampler.py and reported once the server has settled.
start_log_sampler() {
    /usr/bin/python3 "$(dirname "$0")/wal_sampler.py" "$data/tarnwick.db" "$1" &
    log_sampler_pid=$!
    pids="$pids $log_sampler_pid"
}
report_log_sampler() {
    kill -TERM "$log_sampler_pid" 2>/dev/null || true
    wait "$log_sampler_pid" 2>/dev/null || true
}
start_log_sampler "first scan and its background work"

# Each scan is timed twice: as a user sees it (from the request to the end of its event stream,
# the walk included, which is what the comparison with mpd uses) and as the scan_job row says
# (from the end of the walk to completion).
cpu_start=$(cpu_ms "$server_pid")
# The CPU time of each server thread, the most seen, every 0.2 s while the full scan runs (a
# scan's threads end with it), with the bytes it wrote: the busiest is the thread that writes
# the scan's batches, whose time per file bounds the scan on few cores.
/usr/bin/python3 - "$server_pid" "$work/threads" <<'EOF' &
import os, sys, time
pid, out = sys.argv[1], sys.argv[2]
tick, most, wrote = os.sysconf("SC_CLK_TCK"), {}, {}
while os.path.exists(f"/proc/{pid}"):
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/task/{task}/io") as f:
                io = dict(line.split(": ") for line in f.read().splitlines())
        except OSError:
            continue
        most[task] = max(most.get(task, 0), (int(fields[11]) + int(fields[12])) * 1000 // tick)
        wrote[task] = max(wrote.get(task, 0), int(io.get("wchar", 0)))
    with open(out + ".part", "w") as f:
        f.write("".join(f"{ms} {task} {wrote[task]}\n" for task, ms in most.items()))
    os.replace(out + ".part", out)
    time.sleep(0.2)
EOF
threads_pid=$!
pids="$pids $threads_pid"
set -- $(api_scan POST /api/v2/libraries \
    "{\"name\":\"bench\",\"path\":\"$music\",\"visibility\":\"private\"}")
library_id=$2
full_ms=$3
full=$(scan_row "$1")
full_cpu=$(($(cpu_ms "$server_pid") - cpu_start))
echo "full scan: $full_ms ms through the API; row: $(rate "$full") (status|total|added|skipped|errors|ms: $full)"
echo "full scan: server CPU $full_cpu ms during the scan; load average $(cut -d' ' -f1-3 /proc/loadavg)"
sleep 0.5
kill "$threads_pid" 2>/dev/null || true
if [ -s "$work/threads" ]; then
    busiest=$(sort -rn "$work/threads" | head -1 | cut -d' ' -f1)
    written=$(sort -rn "$work/threads" | head -1 | cut -d' ' -f3)
    files=$(echo "$full" | cut -d'|' -f2)
    echo "full scan: busiest server thread (the batch writer) $busiest ms of CPU," \
        "$((busiest * 1000 / (files > 0 ? files : 1))) us per file"
    # What it wrote is its commits' pages in the log (the log is written by the committing
    # thread; the copy back into the file, the covers and the thumbnails by others): the pages
    # a file costs, steadier than its processor time on a shared machine.
    echo "full scan: the batch writer wrote $((written / 1048576)) MB," \
        "$((written / 4096 / (files > 0 ? files : 1))).$((written * 10 / 4096 / (files > 0 ? files : 1) % 10)) pages of 4 KB per file"
fi
echo "tracks with a cover | with lyrics: $(sqlite3 "$data/tarnwick.db" "SELECT COUNT(artwork_hash), \
    (SELECT COUNT(DISTINCT track_id) FROM track_lyrics) FROM track")"
# SCAN_DATABASE_COPY=<file> keeps a copy of the database as the full scan left it, for
# bench/scan_tables_compare.py and for comparing its schema with a fresh database's.
if [ -n "${SCAN_DATABASE_COPY:-}" ]; then
    rm -f "$SCAN_DATABASE_COPY"
    sqlite3 "$data/tarnwick.db" ".backup '$SCAN_DATABASE_COPY'"
fi

# The work a full scan leaves to the background (the thumbnails of its covers, the quality
# analysis when it runs) is not the rescan's: wait until the server and the processes it starts
# are idle (under 50 ms of CPU in a second, for at most SETTLE_SECONDS, default 120) and report
# what that work cost.
settle_start=$(now_ms)
cpu_start=$(cpu_with_children_ms "$server_pid")
settled=no
while :; do
    before=$(cpu_with_children_ms "$server_pid")
    sleep 1
    [ $(($(cpu_with_children_ms "$server_pid") - before)) -lt 50 ] && settled=yes && break
    [ $(($(now_ms) - settle_start)) -gt $((${SETTLE_SECONDS:-120} * 1000)) ] && break
done
echo "after the full scan: CPU $(($(cpu_with_children_ms "$server_pid") - cpu_start)) ms (server" \
    "and its processes) in $(($(now_ms) - settle_start)) ms; idle: $settled (background work" \
    "the scan left)"
report_log_sampler
rescan_now() { curl -s -X POST -H "$auth" "$base/api/v2/libraries/$library_id/scans" | json scan_id; }
sign_in
cpu_start=$(cpu_ms "$server_pid")
set -- $(api_scan POST "/api/v2/libraries/$library_id/scans")
rescan_ms=$3
rescan=$(scan_row "$1")
echo "no-change rescan: $rescan_ms ms through the API; row: $(rate "$rescan") (status|total|added|skipped|errors|ms: $rescan)"
echo "no-change rescan: server CPU $(($(cpu_ms "$server_pid") - cpu_start)) ms"
echo "rescan / full scan: $(echo "scale=2; $rescan_ms * 100 / $full_ms" | bc)% through the API," \
    "$(echo "$rescan" "$full" | awk -F'[| ]' '{ printf "%.2f", $6 * 100 / ($12 > 0 ? $12 : 1) }')% by the rows"
# strace slows every system call down, so the files a rescan opens are counted on another one.
# The processes the server starts (the quality analysis's ffmpeg and ffprobe, which measure
# newly scanned files in the background) are told apart by their execve.
if command -v strace >/dev/null; then
    strace -f -e trace=openat,execve -o "$work/opens" -p "$server_pid" 2>/dev/null &
    strace_pid=$!
    pids="$pids $strace_pid"
    sleep 1
    wait_scan "$(rescan_now)" >/dev/null
    kill "$strace_pid" 2>/dev/null || true
    wait "$strace_pid" 2>/dev/null || true
    children=$(awk '/execve\(/ { print $1 }' "$work/opens" | sort -u | tr '\n' ' ')
    audio=$(grep -E 'openat\(.*\.(mp3|flac|ogg|m4a)"' "$work/opens" || true)
    own=$(echo "$audio" | awk -v children=" $children" 'NF && index(children, " " $1 " ") == 0' | wc -l)
    started=$(echo "$audio" | awk -v children=" $children" 'NF && index(children, " " $1 " ") > 0' | wc -l)
    echo "openat calls of a no-change rescan: $(grep -c 'openat(' "$work/opens" || true);" \
        "audio files opened by the server: $own; by processes it started: $started"
else
    echo "strace not installed: openat count skipped"
fi

# mpd's update runs on quiet cores: the server is stopped first, since the work a first scan
# leaves (its covers' thumbnails, some 2.7 cores for 37 s at 100,000 files) may still be going
# when the wait for it gives up, and with SETTLE_SECONDS short it went on beside mpd's update.
kill -TERM "$server_pid" 2>/dev/null || true
wait "$server_pid" 2>/dev/null || true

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
# Read into memory again: our scan gives the pages of the files it read back to the kernel.
find "$music" -type f -exec cat {} + >/dev/null
mpd --no-daemon "$work/mpd/mpd.conf" &
mpd_pid=$!
pids="$pids $mpd_pid"
mpd_ms=$(/usr/bin/python3 - "$work/mpd/socket" <<'EOF'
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
    print(f"mpd {label}: {ms:.0f} ms ({songs[0].strip() if songs else '?'})", file=sys.stderr)
    return ms
print(round(update("fresh database update")))
update("rescan, nothing changed")
EOF
)
echo "mpd CPU over both of its updates: $(cpu_ms "$mpd_pid") ms"
echo "full scan / mpd: $(echo "scale=2; $full_ms / $mpd_ms" | bc) ($full_ms ms / $mpd_ms ms)"
