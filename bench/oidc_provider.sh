#!/bin/sh
# An identity provider that misbehaves, against the real binary:
#   - /health and /ready p99 while idle, then while 40 sign-in starts wait on a provider that
#     stays silent (the starts hold only the provider gate's own workers);
#   - the server's resident memory before and after a start that meets a 100 MB chunked answer
#     (read under the 2 MiB ceiling, so memory must not follow the answer).
#
#     bench/oidc_provider.sh [build/tarnwick-server] [duration-seconds]
#
# Needs wrk, curl and python3-cryptography (installed by scripts/install-deps).
set -eu
binary=${1:-build/tarnwick-server}
duration=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
fake_pid=""
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

/usr/bin/python3 "$here/../tests/e2e/oidc/fake_provider.py" >"$work/fake.out" 2>&1 &
fake_pid=$!
for _ in $(seq 100); do grep -q listening "$work/fake.out" 2>/dev/null && break; sleep 0.1; done
fake="http://127.0.0.1:$(sed -n 's/^listening //p' "$work/fake.out")"

port=$(/usr/bin/python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
TARNWICK_DATA_DIR="$work/data" TARNWICK_BIND="127.0.0.1:$port" TARNWICK_PUBLIC_URL="$base" \
    TARNWICK_OIDC_ISSUER="$fake" TARNWICK_OIDC_CLIENT_ID=tarnwick \
    TARNWICK_OIDC_CLIENT_SECRET=tarnwick-secret TARNWICK_LOG=warn \
    "$binary" serve >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 300); do curl -fs "$base/ready" >/dev/null 2>&1 && break; sleep 0.1; done

start() {
    curl -s -o /dev/null -w '%{http_code}\n' -H 'content-type: application/json' \
        -H "origin: $base" -d '{"purpose":"sign_in","device_name":"bench"}' \
        "$base/api/v2/web/auth/oidc/start"
}
control() {
    curl -s -o /dev/null -H 'content-type: application/json' -d "{\"discovery\":$1}" \
        "$fake/control"
}
p99() {
    wrk -t2 -c16 -d"${duration}s" --latency "$base$1" | awk '/ 99%/ {print $2}'
}

echo "idle:   /health p99 $(p99 /health)   /ready p99 $(p99 /ready)"
control '{"delay":30}'
i=0
while [ $i -lt 40 ]; do start >>"$work/starts.txt" & i=$((i + 1)); done
sleep 1
echo "silent: /health p99 $(p99 /health)   /ready p99 $(p99 /ready)"
wait_starts=0
while [ "$(wc -l <"$work/starts.txt")" -lt 40 ] && [ $wait_starts -lt 60 ]; do
    sleep 1; wait_starts=$((wait_starts + 1))
done
echo "silent starts answered: $(sort "$work/starts.txt" | uniq -c | tr '\n' ' ')"

# One start first against a small refused answer, so that what every first request allocates
# (the worker, the transfer, the log line) is in both figures.
control '{"delay":0,"status":500}'
start >/dev/null
control '{"delay":0,"chunked":true,"size":100000000}'
before=$(ps -o rss= -p "$server_pid")
echo "100 MB answer: start $(start)"
after=$(ps -o rss= -p "$server_pid")
echo "RSS KiB before $before after $after (difference $((after - before)))"
