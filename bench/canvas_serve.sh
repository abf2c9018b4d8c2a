#!/bin/sh
# Canvas placing and serving on loopback: the mean time of placing a canvas of about 4 MiB
# (PUT, 10 times) and the share of it ffprobe takes (the same probe run alone); wrk fetching the
# canvas by hash at 1 and 64 connections (MB/s, requests per second, 99th latency percentile)
# and answering 304 to a matching If-None-Match; and, under strace, the number of times the
# canvas file is opened while 100 conditional requests are answered (0 expected). The script
# builds its own data folder and library and starts the server itself:
#
#     bench/canvas_serve.sh [path/to/tarnwick-server] [duration-seconds]
#
# Needs wrk, curl, ffmpeg, ffprobe, sqlite3 and strace (installed by scripts/install-deps).
set -eu
binary=${1:-build/tarnwick-server}
duration=${2:-10}
for tool in wrk curl ffmpeg ffprobe sqlite3 strace; do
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
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:duration=2" "$work/music/song.flac"
# About 4 MiB of video in 5 seconds, under the default 4 MiB limit.
ffmpeg -nostdin -v error -f lavfi \
    -i "testsrc2=size=640x360:rate=25:duration=5,noise=alls=40:allf=t" -c:v libx264 \
    -pix_fmt yuv420p -b:v 6400k -maxrate 6400k -bufsize 1M "$work/canvas.mp4"
size=$(stat -c%s "$work/canvas.mp4")

. "$(dirname "$0")/library_server.sh"
serve_library
sqlite3 "$work/data/tarnwick.db" "UPDATE library SET accepts_canvas = 1"

place_total=0
for _ in $(seq 10); do
    t=$(curl -fsS -o "$work/placed.json" -w '%{time_total}' -X PUT \
        -H "Authorization: Bearer $token" --data-binary "@$work/canvas.mp4" \
        "$base/api/v2/tracks/$track/canvas")
    place_total=$(awk -v a="$place_total" -v b="$t" 'BEGIN { print a + b }')
done
probe_total=0
for _ in $(seq 10); do
    start=$(date +%s.%N)
    ffprobe -v error -protocol_whitelist file -show_entries format=duration:stream=codec_type \
        -of json "$work/canvas.mp4" >/dev/null </dev/null
    end=$(date +%s.%N)
    probe_total=$(awk -v a="$probe_total" -v s="$start" -v e="$end" 'BEGIN { print a + e - s }')
done
hash=$(sed -E 's/.*"hash":"([^"]+)".*/\1/' "$work/placed.json")
echo "canvas: $size bytes, hash $hash"
awk -v p="$place_total" -v f="$probe_total" 'BEGIN {
    printf "placing: %.1f ms mean, ffprobe alone %.1f ms (%.0f%%)\n", p * 100, f * 100, 100 * f / p }'

# Prints "MB/s requests-per-second p99" for one wrk run.
measure() { # connections [header]
    threads=$1
    [ "$threads" -gt 4 ] && threads=4
    if [ -n "${2:-}" ]; then
        out=$(wrk --latency -t "$threads" -c "$1" -d "${duration}s" \
            -H "Authorization: Bearer $token" -H "$2" "$base/api/v2/canvas/$hash")
    else
        out=$(wrk --latency -t "$threads" -c "$1" -d "${duration}s" \
            -H "Authorization: Bearer $token" "$base/api/v2/canvas/$hash")
    fi
    mbs=$(printf '%s\n' "$out" | awk '/^Transfer\/sec/ {
        v = $2; unit = substr(v, length(v) - 1); n = substr(v, 1, length(v) - 2) + 0;
        if (unit == "GB") n *= 1024; else if (unit == "KB") n /= 1024; printf "%.1f", n }')
    rps=$(printf '%s\n' "$out" | awk '/^Requests\/sec/ { printf "%.1f", $2 }')
    p99=$(printf '%s\n' "$out" | awk '$1 == "99%" { print $2 }')
    echo "$mbs $rps $p99"
}

printf '%-10s %5s %8s %10s %9s\n' answer conns MB/s req/s p99
for c in 1 64; do
    set -- $(measure "$c")
    printf '%-10s %5s %8s %10s %9s\n' whole "$c" "$1" "$2" "$3"
    set -- $(measure "$c" "if-none-match: \"$hash\"")
    printf '%-10s %5s %8s %10s %9s\n' 304 "$c" "$1" "$2" "$3"
done

strace -f -qq -e trace=openat,open -p "$server_pid" -o "$work/strace.log" &
strace_pid=$!
sleep 1
for _ in $(seq 100); do
    curl -fsS -o /dev/null -H "Authorization: Bearer $token" -H "If-None-Match: \"$hash\"" \
        "$base/api/v2/canvas/$hash"
done
sleep 1
kill "$strace_pid" 2>/dev/null || true
wait "$strace_pid" 2>/dev/null || true
echo "canvas file opened during 100 answers of 304: $(grep -c "$hash" "$work/strace.log" || true)"
