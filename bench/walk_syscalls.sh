#!/bin/sh
# System calls of one discovery walk over the benchmark's generated library (100,000 entries in
# 5,000 folders with 200 ignore files), counted with `strace -c -f`, and a check that the walk
# opens no audio file. Build first (`make build`), then:
#
#     bench/walk_syscalls.sh [build-dir]
set -eu
build=${1:-build}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
TW_WALK_TREE="$tree/lib" "$build/bench/bench_library_walk" --benchmark_filter=BM_WalkLibrary \
    --benchmark_min_time=0.01 >/dev/null
strace -c -f -o "$tree/summary" "$build/tests/tw-scan-files" walk "$tree/lib" >/dev/null
total=$(awk '$NF == "total" { print $(NF-2) }' "$tree/summary")
echo "system calls: $total for 100000 entries ($(echo "scale=3; $total / 100000" | bc) per entry)"
grep -E 'openat|getdents64|newfstatat|fstat|close' "$tree/summary" || true
strace -f -e trace=open,openat -o "$tree/opens" "$build/tests/tw-scan-files" walk "$tree/lib" \
    >/dev/null
echo "audio files opened: $(grep -c -E '\.(flac|mp3)"' "$tree/opens" || true)"
