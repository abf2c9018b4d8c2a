#!/bin/sh
# What `library add` costs while it waits for the first scan of 10,000 generated files: the
# command's threads sampled once a second with `pidstat -t` while it runs. The waiting thread
# (the one whose id is the process id) reads one scan row by primary key every 50 ms and sleeps
# in between, so its CPU share stays near zero while the scanner's threads do the work. The
# average of each thread is printed at the end, with the wall time and the scan's counts.
# Build first (`make build`), then:
#
#     bench/library_add_wait.sh [build-dir] [file-count]
set -eu
build=${1:-build}
count=${2:-10000}
server="$(cd "$build" && pwd)/tarnwick-server"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
music="$work/music"
data="$work/data"
mkdir -p "$music"

ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=44100 -t 3 \
    -c:a libmp3lame "$work/t.mp3"
/usr/bin/python3 - "$work/t.mp3" "$music" "$count" <<'EOF'
import os, shutil, sys
import mutagen
template, music, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
for i in range(count):
    folder = os.path.join(music, f"album{i // 20:04d}")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, f"{i % 20 + 1:02d} track{i}.mp3")
    shutil.copyfile(template, path)
    tags = mutagen.File(path, easy=True)
    if tags.tags is None:
        tags.add_tags()
    tags["title"] = f"Track {i}"
    tags["artist"] = f"Artist {i // 400}"
    tags["album"] = f"Album {i // 20}"
    tags.save()
EOF
echo "files: $(find "$music" -type f | wc -l)"

# The first command creates the data folder; the owner is then written into it.
TARNWICK_DATA_DIR="$data" TARNWICK_LOG_LEVEL=warn "$server" library add --owner bench \
    --name bench --path "$music" >/dev/null 2>&1 || true
sqlite3 "$data/tarnwick.db" "INSERT INTO account (id, username, password_hash, role, \
    created_at, updated_at) VALUES ('00000000-0000-4000-8000-0000000000b1', 'bench', 'x', \
    'admin', 0, 0)"

start=$(date +%s%N)
TARNWICK_DATA_DIR="$data" TARNWICK_LOG_LEVEL=warn "$server" library add --owner bench \
    --name bench --path "$music" >"$work/out" 2>"$work/err" &
pid=$!
pidstat -t -u -h -p "$pid" 1 >"$work/pidstat" 2>/dev/null &
sampler=$!
wait "$pid"
end=$(date +%s%N)
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true

cat "$work/out"
echo "wall: $(( (end - start) / 1000000 )) ms"
# Columns of `pidstat -t -u -h`: time, UID, TGID, TID, %usr, %system, %guest, %wait, %CPU, CPU,
# command. The process's own line has TID "-"; each thread has its own line. The first second of
# the waiting thread is boot (migrations, the data folder, the scanner's start), so its samples
# are listed one by one.
awk -v pid="$pid" '
    $4 !~ /^[0-9]+$/ { next }
    { cpu[$4] += $9; n[$4]++ }
    $4 == pid { series = series " " $9 }
    END {
        for (t in cpu) {
            printf "thread %s%s: average %.1f%% CPU over %d samples\n", t,
                (t == pid ? " (the wait)" : ""), cpu[t] / n[t], n[t]
        }
        printf "the wait, second by second (%%CPU):%s\n", series
    }' "$work/pidstat" | sort -t: -k1,1
