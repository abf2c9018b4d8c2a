#!/bin/sh
# Load on loopback against /health: requests per second and latency percentiles at 64
# connections. Start the server first (for example `make run`), then:
#
#     bench/http_load.sh [http://127.0.0.1:4533] [duration-seconds]
#
# Needs wrk (Debian package "wrk").
set -eu
base=${1:-http://127.0.0.1:4533}
duration=${2:-30}
if ! command -v wrk >/dev/null 2>&1; then
    echo "wrk is not installed (apt-get install wrk)" >&2
    exit 1
fi
exec wrk --latency -t 4 -c 64 -d "${duration}s" "${base}/health"
