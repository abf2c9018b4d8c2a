#!/bin/sh
# The size benchmark over HTTP: every list read of /api/v2 and /rest the large catalogue can
# answer, each timed against the server running on a copy of it, then the deletions beside a
# writer, the server's memory around the reads and the largest its database log grew. Build first
# (`make build`), then:
#
#     bench/size_report.sh [build-dir] > size-report.md
#
# The catalogue is the one bench_size_reads_more adds to the shared generated one: two libraries
# of 100,000 tracks, 1,000,000 plays of the account "bench", 41 playlists (one of 1,000 entries),
# a Various Artists album artist with 400 compilations, 1,000 starred and 500 rated tracks, 20
# filed folders, 400,000 journal events ($TMPDIR/tw-bench-size-more-v12/; made on the first run by
# running that benchmark once, which takes a few minutes, or over 10 more when the shared
# catalogue in $TMPDIR/tw-bench-catalog-v19/ has to be generated too). Both are written as a scan
# writes its rows and end as its derivation leaves them, owing nothing. Its size follows
# TW_BENCH_TRACKS and TW_BENCH_PLAYS as the C++ benchmarks' does (bench/bench_catalogue.hpp; a
# multiple of 200,000 tracks and of 1,000,000 plays): at any other size than the default both
# catalogues live in folders named with it, as `sized_folder` names them (for 1,000,000 tracks and
# 10,000,000 plays, $TMPDIR/tw-bench-size-more-v12-1000000t-10000000p/), and the reads that name a
# row or an offset (the Various Artists artist, the deep pages) follow it; at 1,000,000 tracks
# making the catalogues takes hours, and the server's copy needs as much disk again. The server runs on a fresh
# copy (with DERIVE=1 its two libraries derived again first, to time the derivation), with scans,
# the watcher and the quality analysis off, access tokens that outlive the run, its wall clock
# moved to the midnight after the catalogue's last play (bench/clock_shift.c, preloaded), so that
# the windows of the statistics and the mixes hold plays on any day.
#
# Each row of the table: the read 50 times from one client (one kept-alive connection; p50 and
# p99), then 160 times from 16 connections at once (p99), and, where the server keeps the answer
# until a write changes what it read, 20 times as the first read after a write elsewhere (a star
# or unstar of a track no read shows, just before each read; for the starred lists that write
# changes their answer, so theirs is the read after a change; for the statistics the write is a
# play report of that track, so theirs is the first read after a play). Statuses, errors (a status other
# than 200, a failed connection, or a Subsonic answer that is not "ok") and ✓ when every p99
# meets its bound (one client and after a write: < 50 ms; 16 connections: < 200 ms) with no
# error. Then the deletions (bench_size_deletes: the whole time, the longest a writer on the
# other library waited for the write lock, its failed writes), the server's RSS at rest, right
# after the reads and 60 s after (goal: back within 50 MB), and the largest the log grew.
#
# Settings (environment): ONE=50, MANY=160, CONNECTIONS=16, AFTER=20 (requests per row of each
# kind); ONLY=pattern (only the rows whose name or path matches, with grep -E); SERVER_CPUS=list
# (taskset the server, e.g. 0-3); DERIVE=1 (derive both libraries again first, see below); OWED=1
# (both libraries left owing a derivation, as in the window between a scan and its end); DELETES=0
# (skip the deletions, which take several minutes; ONLY=^$ times the deletions alone);
# ACCEPT_ENCODING=list (every read sends it, as a browser sends "gzip, deflate, br, zstd": the
# times are those of the compressed answers, the sizes their compressed bytes, left undecoded);
# PLANS=1 (after the table, the EXPLAIN QUERY PLAN of every statement the C++ size benchmarks run
# for the same reads, with the milliseconds each took); PROFILE=1 (for each ✗ row, a perf call
# graph of the server for PROFILE_SECONDS=5 while that row runs at CONNECTIONS connections).
# Needs sqlite3, curl, cc and python3 (scripts/install-deps installs them) and, for PROFILE, perf
# (Debian's linux-perf).
set -eu
build=${1:-build}
build=$(cd "$build" && pwd)
one=${ONE:-50}
many=${MANY:-160}
connections=${CONNECTIONS:-16}
after=${AFTER:-20}
profile_s=${PROFILE_SECONDS:-5}
binary="$build/tarnwick-server"
tmp=${TMPDIR:-/tmp}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/catalogue_size.sh"
catalogue="$tmp/$(sized_folder tw-bench-size-more-v12)"
tracks=$catalogue_tracks
# A larger catalogue takes the server longer to open and migrate: 30 s for each 200,000 tracks.
start_seconds=$((30 * tracks / 200000))
. "$here/library_server.sh"
require_tools sqlite3 curl cc awk python3
if [ "${PROFILE:-0}" = 1 ]; then require_tools perf; fi
note() { echo "$*" >&2; }

if [ ! -f "$catalogue/complete" ]; then
    note "no catalogue in $catalogue: making it with bench_size_reads_more (minutes)"
    "$build/bench/bench_size_reads_more" --benchmark_filter='^BM_Track/' >/dev/null
fi

bench_workspace
sampler_pid=""
report_cleanup() {
    if [ -n "$sampler_pid" ]; then kill "$sampler_pid" 2>/dev/null || true; fi
    bench_cleanup
}
trap report_cleanup EXIT INT TERM

# The server's wall clock at the midnight after the catalogue's last play.
cc -O2 -shared -fPIC -o "$work/clock_shift.so" "$here/clock_shift.c" -ldl
plays_now_ms=1796083200000
shift_ms=$((plays_now_ms - $(date +%s) * 1000))
cpus=""
if [ -n "${SERVER_CPUS:-}" ]; then cpus="taskset -c $SERVER_CPUS"; fi
server_launcher="$cpus env LD_PRELOAD=$work/clock_shift.so TW_CLOCK_SHIFT_MS=$shift_ms"
server_env="TARNWICK_SCAN_INTERVAL_SECS=0 TARNWICK_WATCH=off TARNWICK_QUALITY_PARALLELISM=0 \
TARNWICK_MIGRATION_BACKUPS=0 TARNWICK_REQUEST_TIMEOUT_SECS=120 \
TARNWICK_ACCESS_TOKEN_TTL_SECS=86400 TARNWICK_REFRESH_TOKEN_TTL_SECS=172800 ${server_env:-}"

# The account "bench" of an empty server lends its password to the catalogue's "bench".
note "copying the catalogue"
start_server
set_up_account
stop_server
hash=$(sqlite3 "$work/data/tarnwick.db" "SELECT password_hash FROM account WHERE username = 'bench'")
rm -f "$work/data/tarnwick.db" "$work/data/tarnwick.db-wal" "$work/data/tarnwick.db-shm"
sqlite3 "$catalogue/tarnwick.db" "VACUUM INTO '$work/data/tarnwick.db'"
sqlite3 "$work/data/tarnwick.db" "UPDATE account SET password_hash = '$hash', role = 'admin' \
WHERE username = 'bench'; DELETE FROM session; DELETE FROM device;"
# With DERIVE=1, both libraries derived again as a finished scan derives them, after marking each
# as owing (the mixes and similar songs read their kept counts only while a library owes
# nothing): the time it takes, and the counts before and after (the same, as the catalogue already
# is as a derivation leaves it), are printed with the table.
count_rows() {
    sqlite3 "$work/data/tarnwick.db" "SELECT (SELECT COUNT(*) FROM artist) || ' artists, ' || \
(SELECT COUNT(*) FROM album_participant) || ' album credits, ' || (SELECT COUNT(*) FROM library \
WHERE derivations_owed <> 0) || ' libraries owing a derivation'"
}
catalogue_state="as generated: $(count_rows)"
if [ "${DERIVE:-0}" = 1 ]; then
    note "deriving both libraries as a scan does (bench_size_derive)"
    TW_BENCH_DERIVE_FILE="$work/data/tarnwick.db" "$build/bench/bench_size_derive" \
        --benchmark_filter=BM_DeriveLibraries --benchmark_format=csv >"$work/derive.csv" 2>"$work/derive.err" || {
        cat "$work/derive.err" >&2
        exit 1
    }
    derive_s=$(awk -F, 'NR > 1 && $1 ~ /BM_/ { printf "%.1f", $NF }' "$work/derive.csv")
    catalogue_state="derived again in $derive_s s, before: ${catalogue_state#as generated: }; after: $(count_rows)"
fi
# With OWED=1, both libraries owing a derivation, as they are while a scan runs and until its
# derivation ends: the mixes and similar songs take their slow path.
if [ "${OWED:-0}" = 1 ]; then
    sqlite3 "$work/data/tarnwick.db" "UPDATE library SET derivations_owed = derivations_owed + 1"
    catalogue_state="$catalogue_state; then marked owing: $(count_rows)"
fi
note "starting the server (it migrates the copy)"
start_server
sign_in
curl -fsS -X PUT -H "authorization: Bearer $token" -H 'content-type: application/json' \
    -d '{"password":"subsonic pass 1"}' "$base/api/v2/admin/users/bench/subsonic-credential" \
    -o /dev/null

# The largest the log grew while the server ran, sampled every 100 ms.
wal="$work/data/tarnwick.db-wal"
(
    largest=0
    while kill -0 "$server_pid" 2>/dev/null; do
        size=$(stat -c %s "$wal" 2>/dev/null || echo 0)
        if [ "$size" -gt "$largest" ]; then largest=$size; echo "$largest" >"$work/largest-log"; fi
        sleep 0.1
    done
) &
sampler_pid=$!

lib=f0000000-0000-4000-8000-000000000000
lib1=f0000000-0000-4000-8000-000000000001
track=c0000000-0000-4000-8000-000000000002
# The album artist of the album and of the track (the artist of album 2 in library 0).
artist=a0000000-0000-4000-8000-000000000004
album=b0000000-0000-4000-8000-000000000002
# The catalogue's rows are numbered by kind; the added artists come after its tracks / 40.
various=$(printf 'a0000000-0000-4000-8000-%012x' $((tracks / 40)))
folder=50000000-0000-4000-8000-000000000000
thousand=10000000-0000-4000-8000-000000000000
mix=$(curl -fsS -H "authorization: Bearer $token" "$base/api/v2/mixes" |
    grep -o '"id":"[^"]*"' | head -1 | cut -d'"' -f4)
# A track in no list these reads show: never starred, rated, played or placed in a playlist.
other=$(sqlite3 "$work/data/tarnwick.db" "SELECT id FROM track t WHERE library_id = '$lib1' AND \
is_available = 1 AND NOT EXISTS (SELECT 1 FROM user_star s WHERE s.entity_id = t.id) AND NOT \
EXISTS (SELECT 1 FROM playlist_track p WHERE p.track_id = t.id) AND NOT EXISTS (SELECT 1 FROM \
user_rating r WHERE r.entity_id = t.id) ORDER BY id DESC LIMIT 1")
s="u=bench&p=subsonic%20pass%201&v=1.16.1&c=bench&f=json"
# The deep pages, at the same depth at every size: songs nine tenths into a library's tracks
# (90,000 at the default size, as in the C++ benchmarks), albums by name 19 in 20 down (19,000),
# artists two fifths down (2,000).
deep_songs=$((tracks * 9 / 20))
deep_albums=$((tracks / 10 * 19 / 20))
deep_artists=$((tracks / 40 * 2 / 5))

# name|path|kept: "k" when the server keeps the answer until a write changes what it read (timed
# after a star elsewhere); "p" for the statistics, which keep their window's counts and bring
# them up to date with the plays since (timed after a play report).
cat >"$work/rows" <<EOF
statistics 7d|/api/v2/stats?period=7d|p
statistics 30d|/api/v2/stats?period=30d|p
statistics 365d|/api/v2/stats?period=365d|p
statistics all|/api/v2/stats?period=all|p
mixes list|/api/v2/mixes|k
one mix|/api/v2/mixes/$mix|-
similar songs by track|/api/v2/similar-songs/$track|-
similar songs by artist|/api/v2/similar-songs/$artist|-
similar songs by album|/api/v2/similar-songs/$album|-
library track list (500)|/api/v2/libraries/$lib/tracks?limit=500|k
library track list, deep (500)|/api/v2/libraries/$lib/tracks?offset=$deep_songs&limit=500|k
search, one letter|/api/v2/search?q=t|k
search, a common word|/api/v2/search?q=track|k
Subsonic search3, one letter|/rest/search3?query=t&$s|k
Subsonic search3, a common word|/rest/search3?query=track&$s|k
Various Artists page|/api/v2/artists/$various|-
Various Artists albums|/api/v2/artists/$various/albums|-
Subsonic getArtist, Various Artists|/rest/getArtist?id=$various&$s|-
albums frequent|/api/v2/albums?sort=frequent&limit=50|-
albums byGenre|/api/v2/albums?sort=byGenre&genre=Genre%203&limit=50|-
albums random|/api/v2/albums?sort=random&limit=50|-
albums byName|/api/v2/albums?sort=alphabeticalByName&limit=50|-
albums byArtist|/api/v2/albums?sort=alphabeticalByArtist&limit=50|-
albums newest|/api/v2/albums?sort=newest&limit=50|-
albums recent|/api/v2/albums?sort=recent&limit=50|-
albums highest|/api/v2/albums?sort=highest&limit=50|-
albums starred|/api/v2/albums?sort=starred&limit=50|-
albums byYear|/api/v2/albums?sort=byYear&from_year=1970&to_year=1980&limit=50|-
albums byName, deep|/api/v2/albums?sort=alphabeticalByName&offset=$deep_albums&limit=50|-
Subsonic albums frequent|/rest/getAlbumList2?type=frequent&size=50&$s|-
Subsonic albums byGenre|/rest/getAlbumList2?type=byGenre&genre=Genre%203&size=50&$s|-
Subsonic albums random|/rest/getAlbumList2?type=random&size=50&$s|-
Subsonic albums newest|/rest/getAlbumList2?type=newest&size=50&$s|-
Subsonic albums recent|/rest/getAlbumList2?type=recent&size=50&$s|-
Subsonic albums byName|/rest/getAlbumList2?type=alphabeticalByName&size=50&$s|-
Subsonic getAlbumList (folders)|/rest/getAlbumList?type=newest&size=50&$s|-
songs first page|/api/v2/songs?limit=50|-
songs deep page|/api/v2/songs?offset=$deep_songs&limit=50|-
random songs (500)|/api/v2/songs/random?limit=500|-
songs by genre (500)|/api/v2/songs/by-genre?genre=Genre%203&limit=500|-
Subsonic getRandomSongs (500)|/rest/getRandomSongs?size=500&$s|-
Subsonic getSongsByGenre (500)|/rest/getSongsByGenre?genre=Genre%203&count=500&$s|-
favourites|/api/v2/favorites|k
ratings|/api/v2/ratings|k
Subsonic getStarred2|/rest/getStarred2?$s|k
Subsonic getStarred|/rest/getStarred?$s|-
playlist list with songs|/api/v2/playlists?include_public=true|k
one 1,000-entry playlist|/api/v2/playlists/$thousand|k
Subsonic getPlaylists|/rest/getPlaylists?$s|-
Subsonic getPlaylist (1,000)|/rest/getPlaylist?id=$thousand&$s|-
sync snapshot|/api/v2/sync/snapshot|k
sync changes|/api/v2/sync/changes?after=0&limit=500|-
folder tree|/api/v2/libraries/$lib/folders|k
a folder's tracks|/api/v2/libraries/$lib/folders/$folder/tracks|k
disk tree|/api/v2/libraries/$lib/tree|k
artists|/api/v2/artists?limit=50|-
artists, deep page|/api/v2/artists?offset=$deep_artists&limit=50|-
artist detail|/api/v2/artists/$artist|-
artist albums|/api/v2/artists/$artist/albums|-
artist top songs|/api/v2/artists/$artist/top-songs|-
album detail|/api/v2/albums/$album|-
genres|/api/v2/genres|-
history|/api/v2/history|-
bookmarks|/api/v2/bookmarks|-
queue|/api/v2/queue|k
shares|/api/v2/shares|-
libraries|/api/v2/libraries|-
unavailable tracks|/api/v2/libraries/$lib/unavailable-tracks|-
attention summary|/api/v2/libraries/$lib/attention|-
Subsonic getArtists|/rest/getArtists?$s|-
Subsonic getIndexes|/rest/getIndexes?$s|-
Subsonic getGenres|/rest/getGenres?$s|-
Subsonic getMusicDirectory (artist)|/rest/getMusicDirectory?id=$artist&$s|-
Subsonic getArtist|/rest/getArtist?id=$artist&$s|-
Subsonic getAlbum|/rest/getAlbum?id=$album&$s|-
Subsonic getTopSongs|/rest/getTopSongs?artist=Artist%204&count=50&$s|-
Subsonic getSimilarSongs2|/rest/getSimilarSongs2?id=$artist&count=50&$s|-
Subsonic getPlayQueue|/rest/getPlayQueue?$s|k
Subsonic getBookmarks|/rest/getBookmarks?$s|-
Subsonic getShares|/rest/getShares?$s|-
EOF
if [ -n "${ONLY:-}" ]; then
    grep -E -- "$ONLY" "$work/rows" >"$work/rows.only" || true
    mv "$work/rows.only" "$work/rows"
fi
# The table's rows; none when ONLY matches no read (to time the deletions alone).
: >"$work/table"

# curl with the ACCEPT_ENCODING header when one is set.
curl_read() {
    if [ -n "${ACCEPT_ENCODING:-}" ]; then
        curl -H "accept-encoding: $ACCEPT_ENCODING" "$@"
    else
        curl "$@"
    fi
}
# The curl configuration of `count` requests of one path, each answer thrown away.
requests() { # path count file
    : >"$3"
    if [ -n "${ACCEPT_ENCODING:-}" ]; then
        printf 'header = "accept-encoding: %s"\n' "$ACCEPT_ENCODING" >>"$3"
    fi
    i=0
    while [ "$i" -lt "$2" ]; do
        printf 'url = "%s"\noutput = "/dev/null"\n' "$base$1" >>"$3"
        i=$((i + 1))
    done
}
# Lines "status seconds" of the requests in a configuration: one client, or CONNECTIONS at once.
run_requests() { # file [parallel]
    if [ "${2:-}" = parallel ]; then
        set -- "$1" --parallel --parallel-immediate --parallel-max "$connections"
    fi
    curl -sS -K "$@" -H "authorization: Bearer $token" -w '%{http_code} %{time_total}\n' \
        2>/dev/null || true
}
percentile() { # file quantile: the milliseconds at the quantile of the file's times
    awk '{ print $2 * 1000 }' "$1" | sort -n | awk -v q="$2" '
        { t[NR] = $1 } END { if (NR == 0) { print "-"; exit }
            i = int(NR * q) + 1; if (i > NR) i = NR; printf "%.1f", t[i] }'
}
errors_in() { awk '$1 != 200 { n++ } END { print n + 0 }' "$@"; }
statuses_in() { cut -d' ' -f1 "$@" | sort | uniq -c | awk '{ printf "%s%s×%s", sep, $2, $1; sep = " " }'; }
star_other() { # even: star the other track, odd: unstar it
    if [ $(($1 % 2)) -eq 0 ]; then method=PUT; else method=DELETE; fi
    curl -sS -o /dev/null -X "$method" -H "authorization: Bearer $token" \
        "$base/api/v2/favorites/track/$other" || true
}
play_other() { # a play of the other track reported now, as a player's scrobble
    curl -sS -o /dev/null "$base/rest/scrobble?id=$other&submission=true&$s" || true
}
status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$server_pid/status"; }
memory() {
    printf '%d MB (anonymous %d MB, file %d MB)' $(($(status_kb VmRSS) / 1024)) \
        $(($(status_kb RssAnon) / 1024)) $(($(status_kb RssFile) / 1024))
}

# Each read once first, so the figures at rest include what the first request of each starts;
# the answer's size, and whether Subsonic said "ok".
note "each read once"
while IFS='|' read -r name path kept; do
    code=$(curl_read -sS -o "$work/answer" -w '%{http_code}' -H "authorization: Bearer $token" \
        "$base$path" || echo 000)
    failed=0
    case "$path" in
    /rest/*)
        if [ -n "${ACCEPT_ENCODING:-}" ]; then
            # A compressed answer is checked decoded.
            curl -sS --compressed -o "$work/answer.plain" -H "authorization: Bearer $token" \
                "$base$path" || true
        else
            cp "$work/answer" "$work/answer.plain"
        fi
        grep -q '"status":"ok"' "$work/answer.plain" || failed=1
        ;;
    esac
    echo "$name|$code|$failed|$(wc -c <"$work/answer")" >>"$work/first"
done <"$work/rows"
# Past the server's closing of idle connections (20 s), which gives back the pages they mapped.
sleep 30
rest_kb=$(status_kb VmRSS)
rest_line=$(memory)
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)

bound() { # value limit: ✓ when under
    awk -v v="$1" -v l="$2" 'BEGIN { print (v != "-" && v + 0 < l) ? "✓" : "✗" }'
}
n=0
while IFS='|' read -r name path kept; do
    n=$((n + 1))
    note "[$n] $name"
    # One unmeasured read first: the row before may have written.
    curl_read -sS -o /dev/null -H "authorization: Bearer $token" "$base$path" || true
    requests "$path" "$one" "$work/one.cfg"
    run_requests "$work/one.cfg" >"$work/one.$n"
    requests "$path" "$many" "$work/many.cfg"
    run_requests "$work/many.cfg" parallel >"$work/many.$n"
    : >"$work/after.$n"
    if [ "$kept" != - ]; then
        requests "$path" 1 "$work/after.cfg"
        i=0
        while [ "$i" -lt "$after" ]; do
            if [ "$kept" = p ]; then play_other; else star_other "$i"; fi
            run_requests "$work/after.cfg" >>"$work/after.$n"
            i=$((i + 1))
        done
    fi
    subsonic_failed=$(awk -F'|' -v name="$name" '$1 == name { print $3 }' "$work/first")
    size=$(awk -F'|' -v name="$name" '$1 == name { print $4 }' "$work/first")
    errors=$(($(errors_in "$work/one.$n" "$work/many.$n" "$work/after.$n") + subsonic_failed))
    one50=$(percentile "$work/one.$n" 0.50)
    one99=$(percentile "$work/one.$n" 0.99)
    many99=$(percentile "$work/many.$n" 0.99)
    verdict="✓"
    why=""
    if [ "$(bound "$one99" 50)" = "✗" ]; then verdict="✗"; why="1 client"; fi
    if [ "$(bound "$many99" 200)" = "✗" ]; then verdict="✗"; why="${why:+$why, }$connections conns"; fi
    if [ "$kept" != - ]; then
        after50=$(percentile "$work/after.$n" 0.50)
        after99=$(percentile "$work/after.$n" 0.99)
        after_cell="$after50 / $after99"
        if [ "$(bound "$after99" 50)" = "✗" ]; then verdict="✗"; why="${why:+$why, }after a write"; fi
    else
        after_cell="–"
    fi
    if [ "$errors" -gt 0 ]; then verdict="✗"; why="${why:+$why, }errors"; fi
    statuses=$(statuses_in "$work/one.$n" "$work/many.$n" "$work/after.$n")
    if [ "$subsonic_failed" = 1 ]; then statuses="$statuses (Subsonic failed)"; fi
    printf '| %s | `%s` | %s / %s | %s | %s | %s | %s | %s | %s%s |\n' "$name" \
        "$(echo "$path" | sed "s/&$s//; s/?$s//")" "$one50" "$one99" "$many99" "$after_cell" \
        "$(awk -v b="$size" 'BEGIN { printf "%.1f KB", b / 1024 }')" "$statuses" "$errors" "$verdict" "${why:+ ($why)}" >>"$work/table"
    if [ "$verdict" = "✗" ]; then echo "$name|$path" >>"$work/over"; fi
done <"$work/rows"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
reads_took=$(($(date +%s) - started))
after_line=$(memory)
peak=$(($(status_kb VmHWM) / 1024))

# For each row over its bound, where the server's time goes while it runs at CONNECTIONS.
if [ "${PROFILE:-0}" = 1 ] && [ -f "$work/over" ]; then
    while IFS='|' read -r name path; do
        note "profiling $name"
        requests "$path" $((many * 4)) "$work/many.cfg"
        curl -sS -K "$work/many.cfg" --parallel --parallel-immediate --parallel-max \
            "$connections" -H "authorization: Bearer $token" >/dev/null 2>&1 &
        load_pid=$!
        sleep 0.5
        perf record --call-graph dwarf,16384 -o "$work/perf.data" -p "$server_pid" \
            -- sleep "$profile_s" >/dev/null 2>&1 || true
        kill "$load_pid" 2>/dev/null || true
        wait "$load_pid" 2>/dev/null || true
        sleep 1
        {
            echo
            echo "#### Profile: $name"
            echo "By shared object, by symbol, then the heaviest call chains (perf record"
            echo "--call-graph dwarf for $profile_s s of the read at $connections connections):"
            echo '```'
            report() { perf report -i "$work/perf.data" --stdio "$@" 2>/dev/null | grep -v '^#' |
                grep -v '^$' | sed 's/   */  /g'; }
            report --no-children -g none --sort dso | head -6
            echo '...'
            report --no-children -g none --sort dso,symbol --percent-limit 1.5 | head -25
            echo '...'
            report --no-children -G --sort dso,symbol --percent-limit 10 | head -60
            echo '```'
        } >>"$work/profiles"
    done <"$work/over"
fi

sleep 60
after60_kb=$(status_kb VmRSS)
after60_line=$(memory)
largest_log=$(cat "$work/largest-log" 2>/dev/null || echo 0)
stop_server
warnings=$(grep -cE ' (WARN|ERROR) ' "$work/server.log" || true)

echo "## Reads at size over HTTP"
echo
echo "Server \`$binary\` at $(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?'), \
on a copy of \`$catalogue\`; ${SERVER_CPUS:+server on CPUs $SERVER_CPUS; }load $load_before \
before the reads, $load_after after ($(nproc) cores); the reads took $reads_took s. Times in ms: \
one client $one requests, $connections connections $many requests, after a write $after \
requests${ACCEPT_ENCODING:+, every read with \`accept-encoding: $ACCEPT_ENCODING\` (sizes compressed)}. \
Bounds: p99 < 50 ms at one client and after a write, < 200 ms at $connections \
connections; status 200, no errors. The catalogue $catalogue_state."
echo
echo "| read | path | 1 client p50 / p99 | $connections conns p99 | after a write p50 / p99 | answer | statuses | errors | bounds |"
echo "|---|---|---|---|---|---|---|---|---|"
cat "$work/table"
echo
echo "$(grep -c '✓ |$' "$work/table" || true) of $(wc -l <"$work/table") reads meet their bounds."
echo
echo "## Memory"
echo
echo "- at rest, each read once: $rest_line"
echo "- right after the reads: $after_line; peak $peak MB"
echo "- 60 s after: $after60_line; $(((after60_kb - rest_kb) / 1024)) MB over the level at rest (goal: under 50 MB)"
echo "- the largest the database log grew while the server ran: $((largest_log / 1048576)) MB"
echo "- the server logged $warnings warnings and errors$( [ "$warnings" -gt 0 ] && echo ', the first distinct ones:')"
grep -E ' (WARN|ERROR) ' "$work/server.log" | cut -d' ' -f2- | cut -c1-200 | sort | uniq -c |
    sort -rn | head -5 | sed 's/^/  - /'
if [ -f "$work/profiles" ]; then
    echo
    echo "## Where the time goes in the rows over their bounds"
    cat "$work/profiles"
fi

# The deletions and the rescan beside a writer on the other library.
if [ "${DELETES:-1}" != 0 ]; then
    note "the deletions (bench_size_deletes, several minutes)"
    # JSON: the benchmarks report different counters, which the CSV writer refuses.
    "$build/bench/bench_size_deletes" --benchmark_out="$work/deletes.json" \
        --benchmark_out_format=json >/dev/null 2>"$work/deletes.err" || true
    echo
    echo "## Deletions beside a writer on the other library"
    echo
    echo "Load $(cut -d' ' -f1-3 /proc/loadavg) after. Bounds: no writer waits 1 s or more, none fails; the library deletion lands within 2 minutes."
    echo
    echo "| deletion | total s | longest lock wait ms | writer p99 ms | failed writes | reader p99 ms | largest log MB | bounds |"
    echo "|---|---|---|---|---|---|---|---|"
    python3 - "$work/deletes.json" <<'PY' || tail -5 "$work/deletes.err"
import json, sys
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    name = run["name"].split("/")[0]
    get = lambda key: float(run.get(key, 0))
    ok = get("longest_lock_wait_ms") < 1000 and get("failed_writes") == 0
    if "DeleteLibrary" in name and get("seconds") >= 120:
        ok = False
    print(f"| {name} | {get('seconds'):.1f} | {get('longest_lock_wait_ms'):.0f} | "
          f"{get('writer_p99_ms'):.0f} | {get('failed_writes'):.0f} | {get('reader_p99_ms'):.1f} | "
          f"{get('longest_log_mb'):.0f} | {'✓' if ok else '✗'} |")
PY
fi

# The plans of the same reads, from the C++ size benchmarks (each prints every statement its
# reads run, with the milliseconds they took, on its own one-connection copy).
if [ "${PLANS:-0}" = 1 ]; then
    echo
    echo "## Query plans"
    for bench in "bench_size_reads ^BM_Genres/" "bench_size_answers NONE" \
        "bench_size_reads_more NONE" "bench_discovery BM_Stats/0" "bench_catalog_reads NONE" \
        "bench_subsonic_catalog NONE"; do
        set -- $bench
        note "plans of $1"
        echo
        echo "### $1"
        echo '```'
        TW_BENCH_PLANS=1 "$build/bench/$1" --benchmark_filter="$2" 2>&1 >/dev/null |
            grep -E '^(==|   [0-9])' || true
        echo '```'
    done
fi
