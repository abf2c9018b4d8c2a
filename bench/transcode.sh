#!/bin/sh
# Transcoding on loopback, over a generated three-minute FLAC: the time to the first audio byte
# of a live MP3, Opus and AAC transcode; the server's memory per live transcode with one and
# with the global limit of slow listeners; cache-hit latency and throughput (the stored-file
# path, no FFmpeg) at 1 and 64 connections; and the cost of the profile lookup a stream that
# asks for nothing makes (its latency against an explicit `format=raw`). The script builds its
# own data folder and library and starts the server itself:
#
#     bench/transcode.sh [path/to/tarnwick-server] [duration-seconds]
#
# Needs wrk, curl, ffmpeg and sqlite3 (installed by scripts/install-deps).
set -eu
binary=${1:-build/tarnwick-server}
duration=${2:-10}
for tool in wrk curl ffmpeg sqlite3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (run scripts/install-deps)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
server_pid=""
listeners=""
cleanup() {
    for pid in $listeners; do kill "$pid" 2>/dev/null || true; done
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

port=$(( 20000 + $$ % 20000 ))
base="http://127.0.0.1:$port"
limit=4
mkdir -p "$work/music"
# Noise, so that the file's bit rate stays above every profile ceiling.
ffmpeg -nostdin -v error -f lavfi -i "anoisesrc=d=180:c=pink:a=0.3" -ac 2 "$work/music/long.flac"

server_env="TARNWICK_TRANSCODE_GLOBAL_LIMIT=$limit TARNWICK_TRANSCODE_PER_USER_LIMIT=$limit"
. "$(dirname "$0")/library_server.sh"
serve_library
auth="Authorization: Bearer $token"
stream="$base/api/v2/tracks/$track/stream"
cache="$work/data/transcode-cache"

now_ms() { date +%s%3N; }
# A process that ended since it was listed counts 0.
rss_kib() {
    local kib
    kib=$(awk '/^VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || true)
    echo "${kib:-0}"
}

median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }

echo "time to the first audio byte of a live transcode (uncached, median of 5), beside the"
echo "same FFmpeg command run alone (its own start-up is most of it):"
printf '  %-5s %8s %8s\n' format server ffmpeg
for format in mp3 opus aac; do
    case $format in
    mp3) encoder="-c:a libmp3lame -b:a 192k -f mp3" ;;
    opus) encoder="-c:a libopus -b:a 128k -vbr on -f ogg" ;;
    aac) encoder="-c:a aac -b:a 192k -f adts" ;;
    esac
    served="" alone=""
    for _ in 1 2 3 4 5; do
        rm -f "$cache"/*
        start=$(now_ms)
        curl -sN -H "$auth" "$stream?format=$format" | head -c 1 >/dev/null
        served="$served $(( $(now_ms) - start ))"
        start=$(now_ms)
        # shellcheck disable=SC2086
        ffmpeg -hide_banner -loglevel quiet -protocol_whitelist file -i "$work/music/long.flac" \
            -vn -map_metadata -1 $encoder pipe:1 2>/dev/null | head -c 1 >/dev/null
        alone="$alone $(( $(now_ms) - start ))"
    done
    # shellcheck disable=SC2086
    printf '  %-5s %5s ms %5s ms\n' "$format" "$(median $served)" "$(median $alone)"
done

echo "server memory per live transcode (slow listeners at 8 KiB/s, 192 kbit/s MP3):"
rm -f "$cache"/*
sleep 1
idle=$(rss_kib "$server_pid")
for n in 1 $limit; do
    for i in $(seq "$n"); do
        curl -s --limit-rate 8k -o /dev/null -H "$auth" "$stream?format=mp3&bitrate=$((100 + i))" &
        listeners="$listeners $!"
    done
    sleep 2
    busy=$(rss_kib "$server_pid")
    ffmpeg_kib=0
    for child in $(pgrep -P "$server_pid" ffmpeg || true); do
        ffmpeg_kib=$(( ffmpeg_kib + $(rss_kib "$child") ))
    done
    printf '  %d listening: server +%d KiB (%d KiB each), ffmpeg %d KiB in all\n' "$n" \
        $(( busy - idle )) $(( (busy - idle) / n )) "$ffmpeg_kib"
    for pid in $listeners; do kill "$pid" 2>/dev/null || true; done
    listeners=""
    sleep 2
done

# Prints "requests-per-second MB/s p99" for one wrk run.
measure() { # url connections [header]
    threads=$2
    [ "$threads" -gt 4 ] && threads=4
    if [ -n "${3:-}" ]; then
        out=$(wrk --latency -t "$threads" -c "$2" -d "${duration}s" -H "$auth" -H "$3" "$1")
    else
        out=$(wrk --latency -t "$threads" -c "$2" -d "${duration}s" -H "$auth" "$1")
    fi
    rps=$(printf '%s\n' "$out" | awk '/^Requests\/sec/ { printf "%.1f", $2 }')
    mbs=$(printf '%s\n' "$out" | awk '/^Transfer\/sec/ {
        v = $2; unit = substr(v, length(v) - 1); n = substr(v, 1, length(v) - 2) + 0;
        if (unit == "GB") n *= 1024; else if (unit == "KB") n /= 1024; printf "%.0f", n }')
    p99=$(printf '%s\n' "$out" | awk '$1 == "99%" { print $2 }')
    echo "$rps $mbs $p99"
}

echo "cache hits (a committed 192 kbit/s MP3 answered from disk):"
curl -fsS -H "$auth" "$stream?format=mp3" -o /dev/null
[ -n "$(ls "$cache")" ] || { echo "no cache entry was committed" >&2; exit 1; }
printf '  %5s %9s %6s %9s\n' conns req/s MB/s p99
for c in 1 64; do
    set -- $(measure "$stream?format=mp3" "$c")
    printf '  %5s %9s %6s %9s\n' "$c" "$1" "$2" "$3"
done

echo "profile lookup per stream (a ceiling above the file: the stored file either way, one byte"
echo "of it, so the request's own work shows):"
curl -fsS -X PUT -H "$auth" -H 'content-type: application/json' \
    -d '{"format":"opus","bitrate":512}' "$base/api/v2/transcoding-profiles" -o /dev/null
sqlite3 "$work/data/tarnwick.db" "UPDATE track SET bitrate = 256"
printf '  %-22s %9s %6s %9s\n' request req/s MB/s p99
for query in "?format=raw" ""; do
    set -- $(measure "$stream$query" 1 "range: bytes=0-0")
    label=${query:-"(nothing: profile)"}
    printf '  %-22s %9s %6s %9s\n' "$label" "$1" "$2" "$3"
done
