#!/bin/sh
# The spectrogram through the binary: one drawing each of a 3-minute, a 10-minute and an
# hour-long 44.1 kHz stereo FLAC, at TARNWICK_QUALITY_PARALLELISM 1 and 4, with the drawing's
# wall time (curl) and FFmpeg's peak RSS (VmHWM of the server's ffmpeg child, sampled); then
# 200 revalidations with the tag (If-None-Match), their p50/p99 latency and the server's ffmpeg
# children before and after, sampled throughout (a revalidation starts none). It installs
# nothing. Build first (`make build`), then:
#
#     bench/spectrogram.sh [build-dir]
set -eu
build=${1:-build}
server="$(cd "$build" && pwd)/tarnwick-server"
work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/music"
for minutes in 3 10 60; do
    ffmpeg -v error -f lavfi -i "anoisesrc=color=pink:sample_rate=44100:duration=$((minutes * 60))" \
        -ac 2 -sample_fmt s16 -metadata title="m$minutes" "$work/music/m$minutes.flac"
done

run() {
    parallelism=$1
    data="$work/data-$parallelism"
    mkdir -p "$data"
    # The analysis is held off by a scan-free wait only; draw after the library is scanned.
    TARNWICK_DATA_DIR="$data" TARNWICK_MUSIC_DIR="$work/music" TARNWICK_BIND=127.0.0.1:0 \
        TARNWICK_QUALITY_PARALLELISM=$parallelism "$server" serve >"$data/log" 2>&1 &
    pid=$!
    until grep -q 'v2 ready' "$data/log"; do sleep 0.2; done
    port=$(grep -ao 'address[^ ]*127.0.0.1:[0-9]*' "$data/log" | head -1 | sed 's/.*://')
    base="http://127.0.0.1:$port"
    setup=$(cat "$data/setup-token")
    curl -s -H 'content-type: application/json' -H "origin: $base" \
        -d "{\"username\":\"bench\",\"password\":\"correct horse 1\",\"setup_token\":\"$setup\"}" \
        "$base/api/v2/setup" >/dev/null
    token=$(curl -s -H 'content-type: application/json' \
        -d '{"username":"bench","password":"correct horse 1","device_name":"bench"}' "$base/api/v2/auth/login" |
        sed 's/.*"access_token":"\([^"]*\)".*/\1/')
    while [ "$(sqlite3 "$data/tarnwick.db" 'SELECT count(*) FROM track' 2>/dev/null || echo 0)" -lt 3 ]; do
        sleep 0.5
    done
    for minutes in 3 10 60; do
        id=$(sqlite3 "$data/tarnwick.db" "SELECT id FROM track WHERE relative_path = 'm$minutes.flac'")
        peak="$work/peak"
        echo 0 >"$peak"
        (
            max=0
            while kill -0 "$pid" 2>/dev/null; do
                for c in $(pgrep -P "$pid" ffmpeg || true); do
                    # Only the drawing's child: its command line holds the picture filter.
                    tr '\0' ' ' </proc/"$c"/cmdline 2>/dev/null | grep -q showspectrumpic || continue
                    r=$(awk '/VmHWM/ {print $2}' /proc/"$c"/status 2>/dev/null || echo 0)
                    [ "${r:-0}" -gt "$max" ] && max=$r && echo "$max" >"$peak"
                done
                sleep 0.05
            done
        ) &
        sampler=$!
        result=$(curl -s -o "$work/picture" -D "$work/headers-$minutes" -w '%{http_code} %{time_total}' \
            -H "authorization: Bearer $token" "$base/api/v2/tracks/$id/spectrogram")
        kill "$sampler" 2>/dev/null || true
        wait "$sampler" 2>/dev/null || true
        echo "parallelism $parallelism, $minutes min: status/seconds $result," \
            "$(wc -c <"$work/picture") bytes, ffmpeg peak RSS $(cat "$peak") KiB"
    done
    # Revalidations of the 3-minute file's picture.
    id=$(sqlite3 "$data/tarnwick.db" "SELECT id FROM track WHERE relative_path = 'm3.flac'")
    tag=$(grep -i '^etag:' "$work/headers-3" | tr -d '\r' | sed 's/^[^:]*: *//')
    before=$(pgrep -P "$pid" -c ffmpeg || true)
    most=0
    i=0
    : >"$work/times"
    while [ "$i" -lt 200 ]; do
        curl -s -o /dev/null -w '%{time_total}\n' -H "authorization: Bearer $token" \
            -H "if-none-match: $tag" "$base/api/v2/tracks/$id/spectrogram" >>"$work/times"
        n=$(pgrep -P "$pid" -c ffmpeg || true)
        [ "${n:-0}" -gt "$most" ] && most=$n
        i=$((i + 1))
    done
    after=$(pgrep -P "$pid" -c ffmpeg || true)
    sort -n "$work/times" | awk -v b="${before:-0}" -v a="${after:-0}" -v m="$most" \
        '{t[NR]=$1} END {printf "304 x%d: p50 %.2f ms, p99 %.2f ms; ffmpeg children before %s, after %s, most during %s (the analysis may run its own)\n", NR, t[int(NR*0.5)]*1000, t[int(NR*0.99)]*1000, b, a, m}'
    kill -INT "$pid"
    wait "$pid" || true
    pid=""
}
run 1
run 4
