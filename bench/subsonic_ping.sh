#!/bin/sh
# Subsonic pings under load: wrk at 64 connections against /health and /rest/ping.view signed in
# with a token (u, t, s), with the API key, and as the unauthenticated client probe; prints
# requests per second and the 99th latency percentile of each. Start the server, give an account
# a Subsonic credential (PUT /api/v2/admin/users/<name>/subsonic-credential), then:
#
#     bench/subsonic_ping.sh <base url> <username> <subsonic password> <api key> [seconds]
#
# A token and salt verified since the last commit are remembered as an API key is: a repeat costs
# no look-up, no MD5 and no sign-in limiter slot. bench/http_load.sh compares both with /health.
# Needs wrk, curl and md5sum (installed by scripts/install-deps).
set -eu
if [ $# -lt 4 ]; then
    sed -n '2,9p' "$0" >&2
    exit 2
fi
base=$1 user=$2 password=$3 key=$4 duration=${5:-10}
for tool in wrk curl md5sum; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (run scripts/install-deps)" >&2
        exit 1
    fi
done

salt=c19b2d
token=$(printf %s "$password$salt" | md5sum | cut -c1-32)
token_query="u=$user&s=$salt&t=$token&v=1.16.1&c=bench&f=json"
for query in "$token_query" "apiKey=$key&f=json"; do
    if ! curl -fsS "$base/rest/ping.view?$query" | grep -q '"status":"ok"'; then
        echo "the credential does not sign in: $query" >&2
        exit 1
    fi
done

measure() { # url
    out=$(wrk --latency -t 4 -c 64 -d "${duration}s" "$1")
    rps=$(printf '%s\n' "$out" | awk '/^Requests\/sec/ { printf "%.0f", $2 }')
    p99=$(printf '%s\n' "$out" | awk '$1 == "99%" { print $2 }')
    echo "$rps $p99"
}

printf '%-22s %12s %9s\n' target requests/s p99
for spec in "health|/health" "ping (token)|/rest/ping.view?$token_query" \
    "ping (apiKey)|/rest/ping.view?apiKey=$key&f=json" \
    "ping (probe)|/rest/ping.view?c=Symfonium&u=quib&p=quib&f=json"; do
    set -- $(measure "$base${spec#*|}")
    printf '%-22s %12s %9s\n' "${spec%%|*}" "$1" "$2"
done
