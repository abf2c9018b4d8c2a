#!/bin/sh
# Seeks into a transcode never played, on loopback, over a generated three-minute FLAC: the time
# from a `Range: bytes=N-` request to the first byte of the answer (FFmpeg started at the time N
# stands for), curl's start included, 16 seeks at spread byte offsets per output format, p50 and p99, beside the first
# byte of a live transcode from the start. Seeks are never cached, so each one is a fresh
# FFmpeg. The script builds its own data folder and library and starts the server itself:
#
#     bench/transcode_seek.sh [path/to/tarnwick-server]
#
# Needs curl, ffmpeg and sqlite3 (installed by scripts/install-deps).
set -eu
binary=${1:-build/tarnwick-server}
. "$(dirname "$0")/library_server.sh"
require_tools curl ffmpeg sqlite3
bench_workspace
mkdir -p "$work/music"
ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=d=180:c=pink:a=0.3" -ac 2 "$work/music/long.flac"

serve_library
auth="Authorization: Bearer $token"
stream="$base/api/v2/tracks/$track/stream"

now_ms() { date +%s%3N; }
# The milliseconds to the first body byte of one answer (the head goes out before FFmpeg has
# written anything); the body is dropped after it, so its FFmpeg stops with the connection.
first_byte_ms() {
    start=$(now_ms)
    curl -sN -r "$2" -H "$auth" "$1" | head -c 1 >/dev/null
    echo $(( $(now_ms) - start ))
}

printf '%-22s %8s %8s %10s\n' "format" "p50" "p99" "from 0"
for query in "format=mp3&bitrate=128" "format=opus&bitrate=64" "format=aac&bitrate=128"; do
    url="$stream?$query"
    # The estimated length, named by the refusal of a range past it.
    total=$(curl -s -o /dev/null -D - -r 999999999- -H "$auth" "$url" |
        tr -d '\r' | sed -n 's|^content-range: bytes \*/||p')
    times=""
    for i in $(seq 16); do
        offset=$(( total * i / 17 ))
        times="$times $(first_byte_ms "$url" "$offset-")"
        sleep 0.2 # the last seek's slot comes back as its connection closes
    done
    from_zero=$(first_byte_ms "$url" "0-")
    sorted=$(printf '%s\n' $times | sort -n)
    p50=$(printf '%s\n' "$sorted" | sed -n 8p)
    p99=$(printf '%s\n' "$sorted" | sed -n 16p)
    printf '%-22s %5s ms %5s ms %7s ms\n' "$query" "$p50" "$p99" "$from_zero"
done
