#!/bin/sh
# What an MP4 that is nothing but boxes costs the scanner: a library holding one real song and
# one 800 KB file of 100,000 empty `trak` boxes (made here), scanned by a server through the
# HTTP API. Prints the server's resident memory at rest before the scan, its peak during the
# scan (the peak is reset first through /proc/<pid>/clear_refs), the scan's counts and the
# reason it gives for the refused file; then the same file read by tw-read-tags alone under
# /usr/bin/time. It installs nothing. Build first (`make build`), then:
#
#     bench/mp4_boxes.sh [build-dir] [trak-count]
set -eu
build=${1:-build}
count=${2:-100000}
server="$(cd "$build" && pwd)/tarnwick-server"
reader="$(cd "$build" && pwd)/tests/tw-read-tags"
work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
music="$work/music"
mkdir -p "$music"
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:a aac "$music/song.m4a"
/usr/bin/python3 - "$music/boxes.m4a" "$count" <<'PY'
import struct, sys
def box(kind, content=b""):
    return struct.pack(">I", 8 + len(content)) + kind + content
ftyp = box(b"ftyp", b"M4A \0\0\0\0M4A mp42isom")
moov = box(b"moov", box(b"mvhd", bytes(100)) + box(b"trak") * int(sys.argv[2]))
open(sys.argv[1], "wb").write(ftyp + moov)
PY
echo "files: song.m4a, boxes.m4a ($(stat -c %s "$music/boxes.m4a") bytes, $count trak boxes)"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
data="$work/data"
binary=$server
server_env="TARNWICK_QUALITY_PARALLELISM=0 TARNWICK_WATCH=false"
. "$(dirname "$0")/library_server.sh"
start_server
pids="$server_pid"
set_up_account
sign_in
json() { /usr/bin/python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }
auth="authorization: Bearer $token"
kib() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$server_pid/status"; }

sleep 1
rest=$(kib VmRSS)
echo 5 >"/proc/$server_pid/clear_refs"
scan=$(curl -s -H "$auth" -H 'content-type: application/json' \
    -d "{\"name\":\"Boxes\",\"path\":\"$music\",\"visibility\":\"private\"}" \
    "$base/api/v2/libraries" | json scan_id)
status=""
until [ "$status" = completed ] || [ "$status" = failed ]; do
    sleep 0.2
    status=$(curl -s -H "$auth" "$base/api/v2/scans/$scan" | json status)
done
peak=$(kib VmHWM)
after=$(kib VmRSS)
record=$(curl -s -H "$auth" "$base/api/v2/scans/$scan")
echo "scan: $(echo "$record" | /usr/bin/python3 -c 'import json,sys; r=json.load(sys.stdin); print(r["status"], "added", r["added"], "errors", r["errors"])')"
echo "scan errors: $(sqlite3 "$data/tarnwick.db" "SELECT relative_path || ': ' || message FROM scan_error")"
echo "server RSS at rest ${rest} KiB, peak during the scan ${peak} KiB (+$((peak - rest)) KiB), after ${after} KiB"

if [ -x "$reader" ]; then
    /usr/bin/time -f "tw-read-tags boxes.m4a: peak RSS %M KiB, %e s" "$reader" "$music/boxes.m4a"
    /usr/bin/time -f "tw-read-tags song.m4a:  peak RSS %M KiB, %e s" "$reader" "$music/song.m4a"
fi
