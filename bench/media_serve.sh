#!/bin/sh
# Stored-file streaming on loopback: wrk fetching a 100 MB file whole and as 1 MiB ranges, at 1
# and 64 connections, from the server (through a stream ticket URL) and, when nginx is installed,
# from nginx serving the same file in the same run; prints MB/s, requests per second, the 99th
# latency percentile and the throughput ratio. The script builds its own data folder and
# library and starts the server itself:
#
#     bench/media_serve.sh [path/to/tarnwick-server] [duration-seconds]
#
# Needs wrk, curl, ffmpeg and sqlite3 (installed by scripts/install-deps); nginx is optional.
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
# nginx workers run as another user: the file must be readable to them.
chmod 755 "$work"
server_pid=""
nginx_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

port=$(( 20000 + $$ % 20000 ))
base="http://127.0.0.1:$port"
mkdir -p "$work/music"
# About 100 MB of PCM: 566 s of stereo 16-bit at 44.1 kHz.
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=566" -ac 2 \
    "$work/music/big.wav"
size=$(stat -c%s "$work/music/big.wav")

. "$(dirname "$0")/library_server.sh"
serve_library
ticket_url=$(curl -fsS -X POST -H "Authorization: Bearer $token" \
    "$base/api/v2/tracks/$track/stream-ticket" | sed -E 's/.*"url":"([^"]+)".*/\1/')
curl -fsS "$base$ticket_url" -o "$work/check.wav"
cmp "$work/check.wav" "$work/music/big.wav"
rm "$work/check.wav"

nginx_url=""
nginx_bin=$(command -v nginx || true)
[ -z "$nginx_bin" ] && [ -x /usr/sbin/nginx ] && nginx_bin=/usr/sbin/nginx
if [ -n "$nginx_bin" ]; then
    nginx_port=$(( port + 1 ))
    mkdir -p "$work/tmp"
    cat >"$work/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/tmp; proxy_temp_path $work/tmp; fastcgi_temp_path $work/tmp;
    uwsgi_temp_path $work/tmp; scgi_temp_path $work/tmp;
    keepalive_requests 1000000;
    sendfile on;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/music;
    }
}
CONF
    "$nginx_bin" -c "$work/nginx.conf" -p "$work" &
    nginx_pid=$!
    for _ in $(seq 50); do
        curl -fsS -r 0-0 "http://127.0.0.1:$nginx_port/big.wav" -o /dev/null 2>/dev/null && break
        sleep 0.1
    done
    nginx_url="http://127.0.0.1:$nginx_port/big.wav"
else
    echo "nginx not installed: comparison skipped"
fi

# Prints "MB/s requests-per-second p99" for one wrk run.
measure() { # url connections [header]
    threads=$2
    [ "$threads" -gt 4 ] && threads=4
    if [ -n "${3:-}" ]; then
        out=$(wrk --latency -t "$threads" -c "$2" -d "${duration}s" -H "$3" "$1")
    else
        out=$(wrk --latency -t "$threads" -c "$2" -d "${duration}s" "$1")
    fi
    mbs=$(printf '%s\n' "$out" | awk '/^Transfer\/sec/ {
        v = $2; unit = substr(v, length(v) - 1); n = substr(v, 1, length(v) - 2) + 0;
        if (unit == "GB") n *= 1024; else if (unit == "KB") n /= 1024; printf "%.0f", n }')
    rps=$(printf '%s\n' "$out" | awk '/^Requests\/sec/ { printf "%.1f", $2 }')
    p99=$(printf '%s\n' "$out" | awk '$1 == "99%" { print $2 }')
    echo "$mbs $rps $p99"
}

echo "file: $size bytes"
printf '%-12s %5s %8s %9s %9s %8s %9s %9s %7s\n' answer conns MB/s req/s p99 \
    nginxMB/s req/s p99 ratio
for kind in whole range; do
    header=""
    [ "$kind" = range ] && header="range: bytes=0-1048575"
    for c in 1 64; do
        set -- $(measure "$base$ticket_url" "$c" "$header")
        ours=$1 ours_rps=$2 ours_p99=$3
        theirs="-" theirs_rps="-" theirs_p99="-" ratio="-"
        if [ -n "$nginx_url" ]; then
            set -- $(measure "$nginx_url" "$c" "$header")
            theirs=$1 theirs_rps=$2 theirs_p99=$3
            ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
        fi
        printf '%-12s %5s %8s %9s %9s %8s %9s %9s %7s\n' "$kind" "$c" "$ours" "$ours_rps" \
            "$ours_p99" "$theirs" "$theirs_rps" "$theirs_p99" "$ratio"
    done
done
