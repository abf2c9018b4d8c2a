#!/bin/sh
# The quality analysis through the binary: 100 three-minute 44.1 kHz stereo FLACs, measured at
# parallelism 1 and 4, in seconds of audio analysed per second of wall time from the server's
# start to the last `analyzed_at` (goals: at least 300 at 1, three times that at 4). While a pass
# runs it samples the server's thread count, its FFmpeg children and its RSS, and the largest
# ffmpeg RSS. It installs nothing. Build first (`make build`), then:
#
#     bench/quality_pass.sh [build-dir] [file-count]
set -eu
build=${1:-build}
count=${2:-100}
server="$(cd "$build" && pwd)/tarnwick-server"
work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/music"
ffmpeg -v error -f lavfi -i anoisesrc=color=pink:sample_rate=44100:duration=180 -ac 2 \
    -sample_fmt s16 "$work/template.flac"
i=0
while [ "$i" -lt "$count" ]; do
    # Each copy its own track: a different title tag changes the content hash.
    ffmpeg -v error -i "$work/template.flac" -c copy -metadata title="t$i" "$work/music/t$i.flac"
    i=$((i + 1))
done

run() {
    parallelism=$1
    data="$work/data-$parallelism"
    mkdir -p "$data"
    start=$(date +%s%3N)
    TARNWICK_DATA_DIR="$data" TARNWICK_MUSIC_DIR="$work/music" TARNWICK_BIND=127.0.0.1:0 \
        TARNWICK_QUALITY_PARALLELISM=$parallelism "$server" serve >"$data/log" 2>&1 &
    pid=$!
    sleep 2
    token=$(cat "$data/setup-token")
    port=$(grep -ao 'address[^ ]*127.0.0.1:[0-9]*' "$data/log" | head -1 | sed 's/.*://')
    curl -s -H 'content-type: application/json' -H "origin: http://127.0.0.1:$port" \
        -d "{\"username\":\"bench\",\"password\":\"correct horse 1\",\"setup_token\":\"$token\"}" \
        "http://127.0.0.1:$port/api/v2/setup" >/dev/null
    max_threads=0; max_children=0; max_rss=0; max_ffmpeg=0
    while :; do
        done_rows=$(sqlite3 "$data/tarnwick.db" "SELECT count(*) FROM track_quality" 2>/dev/null || echo 0)
        [ "$done_rows" -ge "$count" ] && break
        threads=$(ls /proc/$pid/task | wc -l)
        children=$(pgrep -P "$pid" -c ffmpeg || true)
        rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
        for c in $(pgrep -P "$pid" ffmpeg || true); do
            r=$(awk '/VmHWM/ {print $2}' /proc/$c/status 2>/dev/null || echo 0)
            [ "${r:-0}" -gt "$max_ffmpeg" ] && max_ffmpeg=$r
        done
        [ "$threads" -gt "$max_threads" ] && max_threads=$threads
        [ "$children" -gt "$max_children" ] && max_children=$children
        [ "$rss" -gt "$max_rss" ] && max_rss=$rss
        sleep 0.2
    done
    last=$(sqlite3 "$data/tarnwick.db" "SELECT max(analyzed_at) FROM track_quality")
    kill -INT "$pid"; wait "$pid" || true; pid=""
    elapsed=$((last - start))
    echo "parallelism $parallelism: $count files in ${elapsed} ms," \
        "$((count * 180 * 1000 / elapsed)) s of audio per s; peak threads $max_threads," \
        "ffmpeg children $max_children, server RSS ${max_rss} KiB, ffmpeg peak RSS ${max_ffmpeg} KiB"
}
run 1
run 4
