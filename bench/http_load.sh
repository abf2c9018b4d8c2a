#!/bin/sh
# Load on loopback: wrk against /health and /openapi.json (identity, gzip, br) at 1, 64 and 256
# connections, against the server and, when nginx is installed, against nginx serving the same
# bytes in the same run; prints requests per second, the 99th latency percentile and the ratio.
# Start the server first (for example `make run`), then:
#
#     bench/http_load.sh [http://127.0.0.1:4533] [duration-seconds]
#
# Needs wrk and curl (both installed by scripts/install-deps); nginx is optional (the nginx
# columns are skipped with a message when it is absent; nginx has no brotli coder, so br has no
# ratio).
set -eu
base=${1:-http://127.0.0.1:4533}
duration=${2:-10}
for tool in wrk curl; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (run scripts/install-deps)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
nginx_pid=""
cleanup() {
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

curl -fsS "$base/health" -o "$work/health.json"
curl -fsS "$base/openapi.json" -o "$work/openapi.json"

nginx_base=""
nginx_bin=$(command -v nginx || true)
[ -z "$nginx_bin" ] && [ -x /usr/sbin/nginx ] && nginx_bin=/usr/sbin/nginx
if [ -n "$nginx_bin" ]; then
    port=$(( 20000 + $$ % 20000 ))
    mkdir -p "$work/www" "$work/tmp"
    cp "$work/health.json" "$work/www/health"
    cp "$work/openapi.json" "$work/www/openapi.json"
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
    default_type application/json;
    gzip on; gzip_comp_level 6; gzip_min_length 32; gzip_types application/json;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
    "$nginx_bin" -c "$work/nginx.conf" -p "$work" &
    nginx_pid=$!
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        curl -fsS "http://127.0.0.1:$port/health" -o /dev/null 2>/dev/null && break
        sleep 0.2
    done
    nginx_base="http://127.0.0.1:$port"
else
    echo "nginx is not installed: measuring the server alone (no ratios)"
fi

# Prints "requests-per-second p99" for one wrk run.
measure() { # url connections [header]
    threads=$2
    [ "$threads" -gt 4 ] && threads=4
    if [ -n "${3:-}" ]; then
        out=$(wrk --latency -t "$threads" -c "$2" -d "${duration}s" -H "$3" "$1")
    else
        out=$(wrk --latency -t "$threads" -c "$2" -d "${duration}s" "$1")
    fi
    rps=$(printf '%s\n' "$out" | awk '/^Requests\/sec/ { printf "%.0f", $2 }')
    p99=$(printf '%s\n' "$out" | awk '$1 == "99%" { print $2 }')
    echo "$rps $p99"
}

printf '%-26s %5s %12s %9s %12s %9s %7s\n' target conns server p99 nginx p99 ratio
for spec in "/health|identity" "/openapi.json|identity" "/openapi.json|gzip" "/openapi.json|br"; do
    path=${spec%%|*}
    coding=${spec##*|}
    header=""
    [ "$coding" != identity ] && header="accept-encoding: $coding"
    for c in 1 64 256; do
        set -- $(measure "$base$path" "$c" "$header")
        ours=$1 ours_p99=$2
        theirs="-" theirs_p99="-" ratio="-"
        if [ -n "$nginx_base" ] && [ "$coding" != br ]; then
            set -- $(measure "$nginx_base$path" "$c" "$header")
            theirs=$1 theirs_p99=$2
            ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b }')
        fi
        printf '%-26s %5s %12s %9s %12s %9s %7s\n' "$path ($coding)" "$c" "$ours" "$ours_p99" \
            "$theirs" "$theirs_p99" "$ratio"
    done
done
