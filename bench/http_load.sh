#!/bin/sh
# The cost of one request, beside nginx: the script builds its own data folder with a one-track
# library (an MP3 with its cover), starts the server and nginx (serving the same bytes: the
# health answer, the OpenAPI document and its gzip form, the cover and its copies at two asked
# sizes, the track-list page, the audio file), pins both to the same cores with taskset (wrk runs on the others) and runs the
# same wrk line against each, back to back.
# For each row it prints our rate, nginx's rate, the ratio, the 99th latency percentile and the
# CPU microseconds per request of each; the credential rows are compared with /health. Then the
# refusals under bursts (503s), the mixed load, a connection per request (`Connection: close`,
# with the system calls per connection of each side when strace is there, STRACE=0 skips them),
# and the server's memory (RSS before the load, at its peak, and 60 s after).
#
#     bench/http_load.sh [path/to/tarnwick-server] [seconds per row] [seconds of the mixed load]
#
# Needs wrk, curl, ffmpeg, sqlite3, taskset and nginx (scripts/install-deps). CORES (default
# 0-3) are the cores of the two servers; wrk gets WRK_CORES (default 4-7). Only ratios taken in one run mean anything on a shared machine:
# the script prints the load average at the start and the end. With MIXED_PERF=file, the
# server's side of the mixed load is recorded by `perf record -g $MIXED_PERF_ARGS` into that
# file (a build with frame pointers shows the callers of every lock wait; MIXED_PERF_ARGS=
# "-e syscalls:sys_enter_futex" counts the futex calls instead of the CPU time).
# ROWS (default: every goal) names the goals whose rows run, e.g. ROWS="4 7" for the OpenAPI
# rows and the mixed load alone; goal 6 (memory) waits 60 s after the rest. Goal 9 is the web
# client's files (the page, the main bundle, its style sheet) in each coding at 1 and 64
# connections, beside nginx serving the build's folder with the same compressed forms
# (gzip_static, and brotli_static when its module is installed; else br is compared with
# nginx's gzip).
set -eu
binary=${1:-build/tarnwick-server}
duration=${2:-10}
mixed_duration=${3:-300}
cores=${CORES:-0-3}
wrk_cores=${WRK_CORES:-4-7}
rows=" ${ROWS:-1 2 3 4 5 6 7 8 9} "
wants() { case "$rows" in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
for tool in wrk curl ffmpeg sqlite3 taskset; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (run scripts/install-deps)" >&2
        exit 1
    fi
done
nginx_bin=$(command -v nginx || true)
[ -z "$nginx_bin" ] && [ -x /usr/sbin/nginx ] && nginx_bin=/usr/sbin/nginx
if [ -z "$nginx_bin" ]; then
    echo "nginx is not installed (run scripts/install-deps)" >&2
    exit 1
fi

work=$(mktemp -d)
# nginx workers run as another user: the files must be readable to them.
chmod 755 "$work"
server_pid=""
nginx_pid=""
sampler_pid=""
mixed_sampler=""
cleanup() {
    if [ -n "$sampler_pid" ]; then kill "$sampler_pid" 2>/dev/null || true; fi
    if [ -n "$mixed_sampler" ]; then kill "$mixed_sampler" 2>/dev/null || true; fi
    if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

port=$(( 20000 + $$ % 20000 ))
base="http://127.0.0.1:$port"
mkdir -p "$work/music" "$work/www/rest" "$work/tmp"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=600x600" -frames:v 1 -q:v 3 "$work/cover.jpg"
ffmpeg -nostdin -v error -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=300" \
    -i "$work/cover.jpg" -map 0 -map 1 -c:a libmp3lame -b:a 192k -c:v copy -id3v2_version 3 \
    -metadata title=Load -metadata artist=Loader -metadata album=Loads \
    -disposition:v attached_pic "$work/music/track.mp3"
size=$(stat -c%s "$work/music/track.mp3")

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
. "$(dirname "$0")/library_server.sh"
# Started on the cores nginx gets, so it sizes its threads for them as nginx is told to (threads
# started later inherit the set).
server_launcher="taskset -c $cores"
serve_library
taskset -a -c -p "$cores" "$server_pid" >/dev/null
session="Authorization: Bearer $token"
api_token=$(curl -fsS -H "$session" -H 'content-type: application/json' -d '{"name":"load"}' \
    "$base/api/v2/api-tokens" | sed -E 's/.*"secret":"([^"]+)".*/\1/')
# A session's access token lives minutes; the rows after the first use the API token.
bearer="Authorization: Bearer $api_token"
api_key=$(curl -fsS -X PUT -H "$bearer" -H 'content-type: application/json' \
    -d '{"password":"load password 1"}' "$base/api/v2/admin/users/bench/subsonic-credential" |
    sed -E 's/.*"api_key":"([^"]+)".*/\1/')
ticket=$(curl -fsS -X POST -H "$bearer" "$base/api/v2/tracks/$track/stream-ticket" |
    sed -E 's/.*"url":"([^"]+)".*/\1/')
artwork=$(sqlite3 "$work/data/tarnwick.db" "SELECT hash FROM artwork LIMIT 1")
scan=$(sqlite3 "$work/data/tarnwick.db" "SELECT id FROM scan_job LIMIT 1")
subsonic="apiKey=$api_key&f=json"
# What most players send instead: the user name, a salt and the MD5 of password and salt.
salt=c19b2d
subsonic_token="u=bench&s=$salt&t=$(printf %s "load password 1$salt" | md5sum | cut -c1-32)&v=1.16.1&c=bench&f=json"
curl -fsS "$base/rest/ping?$subsonic_token" | grep -q '"status":"ok"'

# The bytes nginx serves are the server's own answers.
curl -fsS "$base/health" -o "$work/www/health"
curl -fsS "$base/openapi.json" -o "$work/www/openapi.json"
# The server compresses the document once; nginx is given the same gzip bytes beside the file
# (gzip_static) rather than compressing 200 KB per request, so both sides do the same work.
curl -fsS -H 'accept-encoding: gzip' "$base/openapi.json" -o "$work/www/openapi.json.gz"
gzip -t "$work/www/openapi.json.gz"
curl -fsS -H "$bearer" "$base/api/v2/artwork/$artwork" -o "$work/www/artwork"
curl -fsS "$base/rest/getCoverArt?id=$artwork&$subsonic" -o "$work/www/cover"
# A size asked for the first time makes the cover's copy at that size on a worker: that request
# is timed apart (and once more, from the store); the rows then ask for the copy the store holds.
cover128_first=$(curl -fsS -w '%{time_total}' -o "$work/www/cover128" \
    "$base/rest/getCoverArt?id=$artwork&size=128&$subsonic")
cover128_again=$(curl -fsS -w '%{time_total}' -o /dev/null \
    "$base/rest/getCoverArt?id=$artwork&size=128&$subsonic")
cover300_first=$(curl -fsS -w '%{time_total}' -o "$work/www/cover300" \
    "$base/rest/getCoverArt?id=$artwork&size=300&$subsonic")
cmp "$work/www/artwork" "$work/cover.jpg"
# The mixed load's track-list page, as the server answers it (no accept-encoding: identity).
curl -fsS -H "$bearer" "$base/api/v2/libraries/$library/tracks" -o "$work/www/tracks"
cp "$work/music/track.mp3" "$work/www/track.mp3"
# The web client as the build left it, each file with the forms the server embeds beside it.
web_out="$(dirname "$binary")/web"
web_encoded="$(dirname "$binary")/web-encoded"
web_main="" web_style=""
if [ -f "$web_out/index.html" ]; then
    cp -r "$web_out" "$work/www/web"
    (cd "$web_out" && find . -type f) | while read -r name; do
        digest=$(sha256sum "$web_out/$name" | cut -c1-64)
        for form in gz br; do
            if [ -f "$web_encoded/$digest.$form" ]; then
                cp "$web_encoded/$digest.$form" "$work/www/web/$name.$form"
            fi
        done
    done
    web_main=$(sed -nE 's/.*<script type="module" src="\/(assets\/main-[A-Z0-9]+\.js)".*/\1/p' \
        "$web_out/index.html")
    web_style=$(sed -nE 's/.*<link rel="stylesheet" href="\/(assets\/[^"]+\.css)".*/\1/p' \
        "$web_out/index.html")
fi
chmod -R a+rX "$work/www"

nginx_port=$(( port + 1 ))
nginx_base="http://127.0.0.1:$nginx_port"
brotli_module=/usr/lib/nginx/modules/ngx_http_brotli_static_module.so
load_brotli=""
[ -f "$brotli_module" ] && load_brotli="load_module $brotli_module;"
cat >"$work/nginx.conf" <<CONF
$load_brotli
worker_processes 4;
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
    default_type application/json;
    types { audio/mpeg mp3; }
    gzip on; gzip_comp_level 6; gzip_min_length 32; gzip_types application/json; gzip_static on;
    server {
        listen 127.0.0.1:$nginx_port backlog=4096;
        root $work/www;
        location = /artwork { default_type image/jpeg; }
        location ^~ /cover { default_type image/jpeg; }
        location ^~ /web/ {
            types { text/html html; text/javascript js; text/css css; }
            gzip off; gzip_static on; gzip_vary on; etag on;
            $( [ -n "$load_brotli" ] && echo "brotli_static on;" )
        }
    }
}
CONF
taskset -c "$cores" "$nginx_bin" -c "$work/nginx.conf" -p "$work" 2>"$work/nginx.out" &
nginx_pid=$!
for _ in $(seq 50); do
    curl -fsS "$nginx_base/health" -o /dev/null 2>/dev/null && break
    sleep 0.1
done

# CPU seconds (user + system, in clock ticks) of a process and its children threads; for
# nginx, of the master and its workers.
ticks_of() { # pid...
    total=0
    for p in "$@"; do
        t=$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0)
        total=$((total + t))
    done
    echo "$total"
}
nginx_pids() { echo "$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"; }
hz=$(getconf CLK_TCK)
rss_kb() { awk '/^VmRSS/ { print $2 }' "/proc/$server_pid/status"; }

cat >"$work/range.lua" <<'LUA'
local size = tonumber(os.getenv("TW_SIZE"))
local piece = 65536
request = function()
    local first = math.random(0, size - piece)
    local headers = {}
    for name, value in pairs(wrk.headers) do headers[name] = value end
    headers["Range"] = "bytes=" .. first .. "-" .. (first + piece - 1)
    return wrk.format(nil, nil, headers)
end
LUA

# One wrk run against one side; prints "rate p99 cpu-us-per-request non-2xx requests".
run_wrk() { # side url connections [wrk options...]
    side=$1 url=$2 conns=$3
    shift 3
    if [ "$side" = ours ]; then pids=$server_pid; else pids=$(nginx_pids); fi
    threads=$conns
    [ "$threads" -gt 4 ] && threads=4
    before=$(ticks_of $pids)
    out=$(TW_SIZE=$size taskset -c "$wrk_cores" wrk --latency -t "$threads" -c "$conns" \
        -d "${duration}s" --timeout 5s "$@" "$url" 2>&1)
    after=$(ticks_of $pids)
    printf '%s\n' "$out" | awk -v ticks=$((after - before)) -v hz="$hz" '
        /^Requests\/sec/ { rate = $2 }
        $1 == "99%" { p99 = $2 }
        / requests in / { n = $1 }
        /Non-2xx or 3xx/ { bad = $NF }
        /Socket errors/ { errs = $0 }
        END {
            cpu = (n > 0) ? ticks * 1e6 / hz / n : 0
            printf "%.0f %s %.1f %d %d\n", rate, (p99 == "" ? "-" : p99), cpu, bad, n
        }'
}

printf '\n%-34s %5s %9s %8s %7s %9s %8s %7s %6s %s\n' row conns ours p99 cpu-us nginx p99 cpu-us ratio \
    "cpu x"
# A row against nginx: the same wrk line on both sides, ours first.
row() { # label our-url nginx-url connections [wrk options...]
    label=$1 ours_url=$2 theirs_url=$3 conns=$4
    shift 4
    set -- $(run_wrk ours "$ours_url" "$conns" "$@") "$@"
    o_rate=$1 o_p99=$2 o_cpu=$3 o_bad=$4
    shift 5
    # wrk takes a header only as "name: value" (with the space) and drops any other silently.
    [ -n "${NGINX_HEADER:-}" ] && set -- -H "$NGINX_HEADER"
    set -- $(run_wrk nginx "$theirs_url" "$conns" "$@")
    t_rate=$1 t_p99=$2 t_cpu=$3
    awk -v l="$label" -v c="$conns" -v a="$o_rate" -v ap="$o_p99" -v ac="$o_cpu" -v b="$t_rate" \
        -v bp="$t_p99" -v bc="$t_cpu" -v bad="$o_bad" 'BEGIN {
        printf "%-34s %5s %9s %8s %7s %9s %8s %7s %6.2f %6.2f%s\n", l, c, a, ap, ac, b, bp, bc,
            (b > 0 ? a / b : 0), (bc > 0 ? ac / bc : 0), (bad > 0 ? "  non-2xx: " bad : "") }'
}
# A credential row against /health of the same server, measured just before it.
versus_health() { # label url [wrk options...]
    label=$1 url=$2
    shift 2
    set -- $(run_wrk ours "$base/health" 64) "$@"
    h_rate=$1 h_cpu=$3
    shift 5
    set -- $(run_wrk ours "$url" 64 "$@")
    awk -v l="$label" -v a="$1" -v ap="$2" -v ac="$3" -v b="$h_rate" -v bc="$h_cpu" -v bad="$4" 'BEGIN {
        printf "%-34s %5s %9s %8s %7s %9s %8s %7s %6.2f %6.2f%s\n", l, 64, a, ap, ac, b, "(health)", bc,
            (b > 0 ? a / b : 0), (bc > 0 ? ac / bc : 0), (bad > 0 ? "  non-2xx: " bad : "") }'
}

rss_before=$(rss_kb)
# The server's resident memory twice a second for the whole run, for its peak.
(while kill -0 "$server_pid" 2>/dev/null; do rss_kb; sleep 0.5; done) >"$work/rss.txt" 2>/dev/null &
sampler_pid=$!
row "/health" "$base/health" "$nginx_base/health" 64

# What most players send: a fresh salt for every request. Each wrk thread takes its own lines of
# a list of (salt, token) pairs made beforehand (wrk's Lua has no MD5), so no salt repeats.
if wants 1; then
python3 - "$work/salted.txt" <<'PY'
import hashlib, os, sys
with open(sys.argv[1], "w") as out:
    for n in range(1_500_000):
        salt = os.urandom(6).hex()
        out.write(salt + " " + hashlib.md5(("load password 1" + salt).encode()).hexdigest() + "\n")
PY
cat >"$work/salted.lua" <<'LUA'
local threads = 0
function setup(thread)
    thread:set("id", threads)
    threads = threads + 1
end
function init(args)
    pairs_ = {}
    local n = 0
    for line in io.lines(os.getenv("TW_SALTED")) do
        if n % 4 == id then
            pairs_[#pairs_ + 1] = line
        end
        n = n + 1
    end
    at = 0
end
request = function()
    at = at % #pairs_ + 1
    local salt, token = pairs_[at]:match("(%S+) (%S+)")
    return wrk.format(nil, "/rest/ping?u=bench&s=" .. salt .. "&t=" .. token ..
        "&v=1.16.1&c=bench&f=json")
end
LUA
export TW_SALTED="$work/salted.txt"
fi
# A credential row at a given number of connections against /health of the same server, measured
# just before it.
versus_health_at() { # label connections url [wrk options...]
    label=$1 conns=$2 url=$3
    shift 3
    set -- $(run_wrk ours "$base/health" "$conns") "$@"
    h_rate=$1 h_cpu=$3
    shift 5
    set -- $(run_wrk ours "$url" "$conns" "$@")
    awk -v l="$label" -v c="$conns" -v a="$1" -v ap="$2" -v ac="$3" -v b="$h_rate" -v bc="$h_cpu" -v bad="$4" 'BEGIN {
        printf "%-34s %5s %9s %8s %7s %9s %8s %7s %6.2f %6.2f%s\n", l, c, a, ap, ac, b, "(health)", bc,
            (b > 0 ? a / b : 0), (bc > 0 ? ac / bc : 0), (bad > 0 ? "  non-2xx: " bad : "") }'
}

if wants 1; then
echo "-- goal 1: a credential per request, against /health (rate >= 0.5, cpu x < 2)"
versus_health "bearer session (transcode/status)" "$base/api/v2/transcode/status" -H "$session"
versus_health "bearer API token" "$base/api/v2/transcode/status" -H "$bearer"
versus_health "Subsonic ping, API key" "$base/rest/ping?$subsonic"
versus_health "Subsonic ping, token and salt" "$base/rest/ping?$subsonic_token"
versus_health "stream ticket, 1 byte" "$base$ticket" -H "Range: bytes=0-0"
for c in 8 16 64; do
    versus_health_at "token and salt, fresh salt" "$c" "$base/rest/ping" -s "$work/salted.lua"
done
fi

if wants 2; then
echo "-- goal 2: covers (>= 0.5)"
row "artwork (bearer)" "$base/api/v2/artwork/$artwork" "$nginx_base/artwork" 64 -H "$bearer"
row "getCoverArt" "$base/rest/getCoverArt?id=$artwork&$subsonic" "$nginx_base/cover" 64
row "getCoverArt size=128" "$base/rest/getCoverArt?id=$artwork&size=128&$subsonic" \
    "$nginx_base/cover128" 64
row "getCoverArt size=300" "$base/rest/getCoverArt?id=$artwork&size=300&$subsonic" \
    "$nginx_base/cover300" 64
awk -v a="$cover128_first" -v b="$cover128_again" -v c="$cover300_first" 'BEGIN {
    printf "first getCoverArt of a size (copy made): size=128 %.1f ms, size=300 %.1f ms; " \
        "size=128 again %.1f ms\n", a * 1000, c * 1000, b * 1000 }'
fi

if wants 3; then
echo "-- goal 3: streaming (ranges >= 0.9; whole file cpu x <= 1.5)"
row "64 KiB ranges (bearer)" "$base/api/v2/tracks/$track/stream?format=raw" \
    "$nginx_base/track.mp3" 64 -H "$bearer" -s "$work/range.lua"
row "64 KiB ranges (bearer, no format)" "$base/api/v2/tracks/$track/stream" \
    "$nginx_base/track.mp3" 64 -H "$bearer" -s "$work/range.lua"
row "64 KiB ranges (ticket)" "$base$ticket" "$nginx_base/track.mp3" 64 -s "$work/range.lua"
row "whole file (ticket)" "$base$ticket" "$nginx_base/track.mp3" 64
fi

if wants 4; then
echo "-- goal 4: /openapi.json (>= 1, p99 < 50 ms; nginx has no brotli: br against its gzip)"
for c in 64 256; do
    row "/openapi.json identity" "$base/openapi.json" "$nginx_base/openapi.json" "$c"
    row "/openapi.json gzip" "$base/openapi.json" "$nginx_base/openapi.json" "$c" \
        -H "accept-encoding: gzip"
    NGINX_HEADER="accept-encoding: gzip"
    row "/openapi.json br (nginx gzip)" "$base/openapi.json" "$nginx_base/openapi.json" "$c" \
        -H "accept-encoding: br"
    NGINX_HEADER=""
done
fi

if wants 5; then
echo "-- goal 5: refusals (503 < 1%; every subscription accepted)"
count_503() { # wrk output
    printf '%s\n' "$1" | awk '/ requests in / { n = $1 } /Non-2xx or 3xx/ { bad = $NF }
        END { printf "%d requests, %d not 2xx", n, bad }'
}
out=$(taskset -c "$wrk_cores" wrk -t4 -c1000 -d"${duration}s" --timeout 10s -H "$bearer" \
    "$base/api/v2/transcode/status" 2>&1)
echo "1000 keep-alive connections, bearer route: $(count_503 "$out")"
out=$(taskset -c "$wrk_cores" wrk -t4 -c1500 -d3s --timeout 10s -H "$bearer" \
    -H "Connection: close" "$base/api/v2/transcode/status" 2>&1)
echo "1500 connections, Connection: close: $(count_503 "$out")"
ok=0
i=0
while [ $i -lt 1000 ]; do
    curl -s -o /dev/null -w '%{http_code}\n' -m 20 -H "$bearer" "$base/api/v2/scans/$scan/events" &
    i=$((i + 1))
done >"$work/events.txt"
wait_for=0
while [ "$(wc -l <"$work/events.txt")" -lt 1000 ] && [ $wait_for -lt 300 ]; do
    sleep 0.1
    wait_for=$((wait_for + 1))
done
ok=$(grep -c '^200$' "$work/events.txt" || true)
echo "1000 simultaneous event-stream subscriptions: $ok answered 200, $(grep -c '^503$' "$work/events.txt" || true) answered 503"
echo "shed log lines: $(grep -c 'requests shed' "$work/server.log" || true) WARN, $(grep -c 'response failed' "$work/server.log" || true) ERROR"
fi

if wants 9; then
echo "-- goal 9: the web client's files, each coding (>= 0.9; nginx gzip_static/brotli_static)"
if [ -z "$web_main" ]; then
    echo "no web client build beside $binary: skipped"
else
    nginx_br="accept-encoding: gzip, deflate, br"
    [ -z "$load_brotli" ] && nginx_br="accept-encoding: gzip"
    for c in 1 64; do
        for file in index.html "$web_main" "$web_style"; do
            short=$(basename "$file")
            row "$short identity" "$base/$file" "$nginx_base/web/$file" "$c"
            row "$short gzip" "$base/$file" "$nginx_base/web/$file" "$c" \
                -H "accept-encoding: gzip"
            NGINX_HEADER="$nginx_br"
            row "$short br" "$base/$file" "$nginx_base/web/$file" "$c" \
                -H "accept-encoding: gzip, deflate, br"
            NGINX_HEADER=""
        done
    done
fi
fi

if wants 7; then
echo "-- goal 7: the mixed load's four kinds alone, 256 connections (where its CPU goes)"
row "mixed: /health" "$base/health" "$nginx_base/health" 256 -H "$bearer"
row "mixed: /openapi.json gzip" "$base/openapi.json" "$nginx_base/openapi.json" 256 \
    -H "$bearer" -H "accept-encoding: gzip"
row "mixed: 64 KiB ranges (bearer)" "$base/api/v2/tracks/$track/stream?format=raw" \
    "$nginx_base/track.mp3" 256 -H "$bearer" -s "$work/range.lua"
row "mixed: track-list page" "$base/api/v2/libraries/$library/tracks" "$nginx_base/tracks" 256 \
    -H "$bearer"
echo "-- goal 7: mixed load, 256 connections, ${mixed_duration} s (>= 0.9)"
cat >"$work/mixed.lua" <<'LUA'
local size = tonumber(os.getenv("TW_SIZE"))
local paths = {}
local n = 0
request = function()
    n = n + 1
    local headers = {}
    for name, value in pairs(wrk.headers) do headers[name] = value end
    local kind = n % 4
    if kind == 0 then
        return wrk.format(nil, os.getenv("TW_HEALTH"), headers)
    elseif kind == 1 then
        headers["Accept-Encoding"] = "gzip"
        return wrk.format(nil, os.getenv("TW_OPENAPI"), headers)
    elseif kind == 2 then
        local first = math.random(0, size - 65536)
        headers["Range"] = "bytes=" .. first .. "-" .. (first + 65535)
        return wrk.format(nil, os.getenv("TW_RANGE"), headers)
    else
        return wrk.format(nil, os.getenv("TW_LIST"), headers)
    end
end
LUA
mixed() { # side health openapi range list
    side=$1
    if [ "$side" = ours ]; then pids=$server_pid; else pids=$(nginx_pids); fi
    before=$(ticks_of $pids)
    # The server's descriptors and memory every 5 s of the run, to tell a steady state from a
    # leak.
    (while kill -0 "$server_pid" 2>/dev/null; do
        echo "$(ls /proc/$server_pid/fd | wc -l) $(rss_kb)"
        sleep 5
    done) >"$work/mixed-$side.txt" 2>/dev/null &
    mixed_sampler=$!
    perf_pid=""
    if [ "$side" = ours ] && [ -n "${MIXED_PERF:-}" ]; then
        # shellcheck disable=SC2086 # MIXED_PERF_ARGS holds several words (-e syscalls:...)
        perf record -q -g ${MIXED_PERF_ARGS:-} -p "$server_pid" -o "$MIXED_PERF" -- sleep "$mixed_duration" \
            >/dev/null 2>&1 &
        perf_pid=$!
    fi
    out=$(TW_SIZE=$size TW_HEALTH=$2 TW_OPENAPI=$3 TW_RANGE=$4 TW_LIST=$5 taskset -c "$wrk_cores" \
        wrk -t4 -c256 -d"${mixed_duration}s" --timeout 5s -H "$bearer" -s "$work/mixed.lua" \
        "$6" 2>&1)
    after=$(ticks_of $pids)
    kill "$mixed_sampler" 2>/dev/null || true
    if [ -n "$perf_pid" ]; then wait "$perf_pid" || true; fi
    # Socket errors (connect, read, write, time-out) are summed: each one is a request lost.
    printf '%s\n' "$out" | awk -v ticks=$((after - before)) -v hz="$hz" '
        /^Requests\/sec/ { rate = $2 } / requests in / { n = $1 } /Non-2xx or 3xx/ { bad = $NF }
        /Socket errors/ { for (i = 3; i <= NF; i++) { v = $i; gsub(",", "", v); if (v ~ /^[0-9]+$/) errs += v } }
        END { printf "%.0f %.1f %d %d\n", rate, (n > 0 ? ticks * 1e6 / hz / n : 0), bad, errs }'
}
set -- $(mixed ours /health /openapi.json "/api/v2/tracks/$track/stream?format=raw" \
    "/api/v2/libraries/$library/tracks" "$base/")
ours_mixed=$1
echo "ours:  $1 requests/s, $2 cpu-us/request, $3 not 2xx, $4 socket errors"
sleep 1 # the clients' connections close
awk -v after="$(ls /proc/$server_pid/fd | wc -l)" '
    NR == 1 { f0 = $1; r0 = $2 } { if ($1 > fmax) fmax = $1; if ($2 > rmax) rmax = $2; f = $1; r = $2 }
    END { printf "ours every 5 s of the run: descriptors first %d, max %d, last %d, %d after it; RSS first %d MB, max %d MB, last %d MB\n",
        f0, fmax, f, after, r0 / 1024, rmax / 1024, r / 1024 }' "$work/mixed-ours.txt"
set -- $(mixed nginx /health /openapi.json /track.mp3 /tracks "$nginx_base/")
echo "nginx: $1 requests/s, $2 cpu-us/request, $4 socket errors"
awk -v a="$ours_mixed" -v b="$1" 'BEGIN { printf "ratio %.2f\n", (b > 0 ? a / b : 0) }'
fi

if wants 8; then
echo "-- goal 8: a connection per request, Connection: close (>= 0.9)"
for c in 64 256; do
    row "/health, Connection: close" "$base/health" "$nginx_base/health" "$c" \
        -H "Connection: close"
done
# System calls per connection on each side, counted by strace over a short run of the same load
# (strace slows both sides alike; only the counts mean anything).
syscalls_per_connection() { # side url
    if [ "$1" = ours ]; then pids=$server_pid; else pids=$(pgrep -P "$nginx_pid" | tr '\n' ' '); fi
    set -- "$2" $pids
    url=$1
    shift
    args=""
    for p in "$@"; do args="$args -p $p"; done
    # shellcheck disable=SC2086 # one -p per process
    strace -f -c -o "$work/strace.txt" $args >/dev/null 2>&1 &
    strace_pid=$!
    sleep 1
    n=$(taskset -c "$wrk_cores" wrk -t4 -c64 -d3s -H "Connection: close" "$url" 2>&1 |
        awk '/ requests in / { print $1 }')
    sleep 0.5
    kill -INT "$strace_pid" 2>/dev/null || true
    wait "$strace_pid" 2>/dev/null || true
    awk -v n="$n" '$NF == "total" { printf "%.1f system calls per connection (%d connections)", $4 / n, n }' \
        "$work/strace.txt"
}
if [ "${STRACE:-1}" != 0 ] && command -v strace >/dev/null 2>&1; then
    echo "ours:  $(syscalls_per_connection ours "$base/health")"
    echo "nginx: $(syscalls_per_connection nginx "$nginx_base/health")"
fi
fi

if wants 6; then
echo "-- goal 6: memory (within 10 MB of before, 60 s after; peak < 200 MB)"
sleep 60
peak_kb=$(sort -n "$work/rss.txt" | tail -1)
echo "RSS before the load $((rss_before / 1024)) MB, peak $((peak_kb / 1024)) MB, 60 s after $(($(rss_kb) / 1024)) MB"
fi

echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
