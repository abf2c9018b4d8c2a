#!/bin/sh
# Request bodies held in memory at once: 100 concurrent artist-image uploads of 10 MiB each
# against a server with the default budget for request bodies (TARNWICK_BODY_MEMORY_MIB, 256
# MiB), then the same against one whose budget is out of reach (16 GiB), each from a fresh
# start. For each it prints the server's RSS at rest, at its peak (sampled every 50 ms) and 60 s
# after, and how the uploads were answered (a 503 with retry-after is a body that found no room
# in time). Goal: the peak stays under the budget plus 100 MB.
#
#     bench/body_budget.sh [path/to/tarnwick-server] [uploads] [MiB per upload]
#
# Needs curl, ffmpeg and sqlite3 (scripts/install-deps).
set -eu
binary=${1:-build/tarnwick-server}
uploads=${2:-100}
mib=${3:-10}
for tool in curl ffmpeg sqlite3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (run scripts/install-deps)" >&2
        exit 1
    fi
done
work=$(mktemp -d)
server_pid=""
sampler_pid=""
cleanup() {
    if [ -n "$sampler_pid" ]; then kill "$sampler_pid" 2>/dev/null || true; fi
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
port=$(( 20000 + $$ % 20000 ))
base="http://127.0.0.1:$port"
mkdir -p "$work/music"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=5" \
    -c:a libmp3lame -b:a 128k -metadata title=Load -metadata artist=Loader -metadata album=Loads \
    "$work/music/track.mp3"
# A JPEG padded to the upload size: its bytes are what the route holds and stores.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=640x640" -frames:v 1 "$work/image.jpg"
head -c $((mib * 1048576 - $(stat -c%s "$work/image.jpg"))) /dev/urandom >>"$work/image.jpg"

. "$(dirname "$0")/library_server.sh"
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$server_pid/status"; }

one_run() { # label
    artist=$(sqlite3 "$work/data/tarnwick.db" "SELECT id FROM artist LIMIT 1")
    sleep 2
    rest=$(rss_kb)
    (while kill -0 "$server_pid" 2>/dev/null; do rss_kb; sleep 0.05; done) >"$work/rss.txt" 2>/dev/null &
    sampler_pid=$!
    started=$(date +%s.%N)
    i=0
    while [ "$i" -lt "$uploads" ]; do
        kind=portrait
        [ $((i % 2)) = 1 ] && kind=banner
        curl -s -o /dev/null -w '%{http_code} %header{retry-after}\n' -m 120 -X PUT \
            -H "Authorization: Bearer $token" -H 'content-type: image/jpeg' \
            -T "$work/image.jpg" "$base/api/v2/artists/$artist/image/$kind" &
        i=$((i + 1))
    done >"$work/codes.txt"
    wait_for=0
    while [ "$(wc -l <"$work/codes.txt")" -lt "$uploads" ] && [ $wait_for -lt 1200 ]; do
        sleep 0.1
        wait_for=$((wait_for + 1))
    done
    ended=$(date +%s.%N)
    sleep 1
    kill "$sampler_pid" 2>/dev/null || true
    sampler_pid=""
    peak=$(sort -n "$work/rss.txt" | tail -1)
    sleep 60
    after=$(rss_kb)
    codes=$(sort "$work/codes.txt" | uniq -c | awk '{ printf "%s%d x %s%s", (NR > 1 ? ", " : ""), $1, $2, ($3 != "" ? " (retry-after " $3 ")" : "") }')
    awk -v l="$1" -v r="$rest" -v p="$peak" -v a="$after" -v s="$started" -v e="$ended" -v c="$codes" 'BEGIN {
        printf "%-28s RSS at rest %d MB, peak %d MB (%+d), 60 s after %d MB; %.1f s; %s\n", l,
            r / 1024, p / 1024, (p - r) / 1024, a / 1024, e - s, c }'
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$uploads concurrent uploads of $mib MiB to PUT /api/v2/artists/{id}/image/{kind}"
serve_library
one_run "budget 256 MiB (default)"
stop_server
server_env="TARNWICK_BODY_MEMORY_MIB=16384"
start_server
token=$(curl -fsS -H 'content-type: application/json' \
    -d '{"username":"bench","password":"bench password 1","device_name":"bench"}' \
    "$base/api/v2/auth/login" | sed -E 's/.*"access_token":"([^"]+)".*/\1/')
one_run "budget 16 GiB (none)"
stop_server
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
