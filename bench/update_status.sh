#!/bin/sh
# GET /api/v2/server/update under load: wrk at 1 and 64 connections with an administrator's
# session, printing requests per second and the 99th latency percentile. The script builds its
# own data folder (policy ask, nobody has answered: nothing is ever sent to an update service)
# and starts the server itself:
#
#     bench/update_status.sh [path/to/tarnwick-server] [duration-seconds]
#
# Needs wrk, curl and sqlite3 (installed by scripts/install-deps).
set -eu
binary=${1:-build/tarnwick-server}
duration=${2:-10}
. "$(dirname "$0")/library_server.sh"
require_tools wrk curl sqlite3
bench_workspace
server_env="TARNWICK_UPDATE_CHECK=ask"
start_server
set_up_account
sign_in
curl -fsS -H "Authorization: Bearer $token" "$base/api/v2/server/update"
echo

for connections in 1 64; do
    threads=$connections
    [ "$threads" -gt 4 ] && threads=4
    out=$(wrk --latency -t "$threads" -c "$connections" -d "${duration}s" \
        -H "Authorization: Bearer $token" "$base/api/v2/server/update")
    rps=$(printf '%s\n' "$out" | awk '/^Requests\/sec/ { printf "%.0f", $2 }')
    p99=$(printf '%s\n' "$out" | awk '$1 == "99%" { print $2 }')
    non2xx=$(printf '%s\n' "$out" | awk '/Non-2xx/ { print $NF }')
    echo "GET /api/v2/server/update, $connections connections: $rps requests/s, p99 $p99${non2xx:+, non-2xx $non2xx}"
done
