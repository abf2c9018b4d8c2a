#!/bin/sh
# The server's memory around the size benchmark's reads: a server over a copy of the catalogue
# bench_size_reads_more builds (two libraries of 100,000 tracks, 1,000,000 plays, playlists,
# stars, ratings, filed folders; in $TMPDIR/tw-bench-size-more-v9/, made by running that
# benchmark once), its account "bench" signed in. Its RSS (and the anonymous and file-backed
# parts of it) is taken at rest, then the reads run ROUNDS times each (default 5) from
# CONNECTIONS clients at once (default 16): statistics (7 days and all), the mixes, search (a
# letter, a word), a library's track list (500 a page), songs at a deep offset, favourites,
# ratings, the playlist list (public ones too) and the 1,000-entry playlist, the sync snapshot, the
# folder tree, Subsonic getStarred2 and search3. Then RSS right after, its peak, and 60 s after
# (the goal: back within 50 MB of the level at rest); last each read's p50 and p99 from one
# client and among the clients at once. Build first (`make build`), then:
#
#     bench/read_memory.sh [build-dir]
#
# Scans, the watcher and the quality analysis are off, so only the reads move the memory. Needs
# sqlite3 and curl (installed by scripts/install-deps).
set -eu
build=${1:-build}
rounds=${ROUNDS:-5}
connections=${CONNECTIONS:-16}
binary="$(cd "$build" && pwd)/tarnwick-server"
catalogue="${TMPDIR:-/tmp}/tw-bench-size-more-v9"
. "$(dirname "$0")/library_server.sh"
require_tools sqlite3 curl
if [ ! -f "$catalogue/complete" ]; then
    echo "no catalogue in $catalogue: run $build/bench/bench_size_reads_more once" >&2
    exit 1
fi
bench_workspace
server_env="TARNWICK_SCAN_INTERVAL_SECS=0 TARNWICK_WATCH=off TARNWICK_QUALITY_PARALLELISM=0 \
TARNWICK_MIGRATION_BACKUPS=0 TARNWICK_REQUEST_TIMEOUT_SECS=120 ${server_env:-}"

# The account "bench" of an empty server lends its password to the catalogue's "bench".
start_server
set_up_account
stop_server
hash=$(sqlite3 "$work/data/tarnwick.db" "SELECT password_hash FROM account WHERE username = 'bench'")
rm -f "$work/data/tarnwick.db" "$work/data/tarnwick.db-wal" "$work/data/tarnwick.db-shm"
sqlite3 "$catalogue/tarnwick.db" "VACUUM INTO '$work/data/tarnwick.db'"
sqlite3 "$work/data/tarnwick.db" "UPDATE account SET password_hash = '$hash', role = 'admin' \
WHERE username = 'bench'; DELETE FROM session; DELETE FROM device;"
start_server
sign_in
curl -fsS -X PUT -H "authorization: Bearer $token" -H 'content-type: application/json' \
    -d '{"password":"subsonic pass 1"}' "$base/api/v2/admin/users/bench/subsonic-credential" \
    -o /dev/null

library=f0000000-0000-4000-8000-000000000000
playlist=$(sqlite3 "$work/data/tarnwick.db" "SELECT playlist_id FROM playlist_track GROUP BY \
playlist_id ORDER BY COUNT(*) DESC LIMIT 1")
subsonic="u=bench&p=subsonic%20pass%201&v=1.16.1&c=bench&f=json"
cat >"$work/reads" <<EOF
/api/v2/stats?period=7d
/api/v2/stats?period=all
/api/v2/mixes
/api/v2/search?q=t
/api/v2/search?q=track
/api/v2/libraries/$library/tracks?limit=500
/api/v2/songs?offset=90000&limit=50
/api/v2/favorites
/api/v2/ratings
/api/v2/playlists?include_public=true
/api/v2/playlists/$playlist
/api/v2/sync/snapshot
/api/v2/libraries/$library/tree
/rest/getStarred2?$subsonic
/rest/search3?query=track&$subsonic
EOF

# One read: its status, its seconds and its path on one line, written at once.
export token base
timed_read='line=$(curl -sS -o /dev/null -w "%{http_code} %{time_total}" \
    -H "authorization: Bearer $token" "$base$1"); echo "$line $1"'

status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$server_pid/status"; }
memory() {
    printf '%s: RSS %d MB (anonymous %d MB, file %d MB)\n' "$1" $(($(status_kb VmRSS) / 1024)) \
        $(($(status_kb RssAnon) / 1024)) $(($(status_kb RssFile) / 1024))
}

# Each read once first, so the figures at rest include what the first request of each starts.
while read -r path; do
    curl -sS -o /dev/null -H "authorization: Bearer $token" "$base$path"
done <"$work/reads"
sleep 5
rest_kb=$(status_kb VmRSS)
memory "at rest, each read once"

start=$(date +%s)
for _ in $(seq "$rounds"); do
    while read -r path; do
        for _ in $(seq "$connections"); do echo "$path"; done
    done <"$work/reads"
done | xargs -P "$connections" -n 1 sh -c "$timed_read" read >"$work/codes"
echo "$(wc -l <"$work/codes") reads in $(($(date +%s) - start)) s, answers: $(cut -d' ' -f1 "$work/codes" | sort | uniq -c | tr '\n' ' ')"
awk '$1 != 200 { print "  " $1 " " $3 }' "$work/codes" | sort | uniq -c
memory "right after"
echo "peak RSS $(($(status_kb VmHWM) / 1024)) MB"
sleep 60
after_kb=$(status_kb VmRSS)
memory "60 s after"
echo "60 s after less at rest: $(((after_kb - rest_kb) / 1024)) MB (goal: under 50 MB)"

# Then each read ROUNDS * 4 times from one client: the p50 and p99 of each read in ms, alone and
# among the CONNECTIONS clients above.
while read -r path; do
    for _ in $(seq $((rounds * 4))); do sh -c "$timed_read" read "$path"; done
done <"$work/reads" >"$work/alone"
percentiles() { # file path: "p50 / p99" of the path's times
    awk -v path="$2" '$3 == path { print $2 * 1000 }' "$1" | sort -n | awk '
        { t[NR] = $1 } END { if (NR == 0) { print "-"; exit }
            i50 = int(NR * 0.50) + 1; i99 = int(NR * 0.99) + 1; if (i99 > NR) i99 = NR
            printf "%.1f / %.1f", t[i50], t[i99] }'
}
echo "read: one client p50 / p99 ms; $connections clients p50 / p99 ms"
while read -r path; do
    echo "$path: $(percentiles "$work/alone" "$path"); $(percentiles "$work/codes" "$path")"
done <"$work/reads"
