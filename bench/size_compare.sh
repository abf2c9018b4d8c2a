#!/bin/sh
# The size read benchmarks of two builds side by side: bench_size_reads, bench_size_reads_more and
# bench_size_answers of build A (say, a commit before a change) and build B, run in turns
# (A B, then B A in the next round, so that a machine growing busier or quieter favours neither),
# ROUNDS times each, on the same catalogues; then, per benchmark, the median over the rounds of
# each build's p50 and p99 in ms and B's median p50 over A's. Both builds must read the same
# schema (the copies are migrated by the first that opens them); build each with `make build`.
#
#     bench/size_compare.sh build-old build > size-compare.md
#
# Settings (environment): ROUNDS=3; BENCHES (the benchmark executables, by default the three
# above); FILTER (a --benchmark_filter regular expression for every executable); CPUS=list (each
# run pinned there with taskset, e.g. 2-5). On a shared machine the figures are noisy: a
# difference is a difference when it is there in every round (the per-round table below the
# medians), not in one. The catalogues are those of the benchmarks ($TMPDIR/tw-bench-catalog-v19/
# and $TMPDIR/tw-bench-size-more-v12/, made by the first run that lacks them, which takes long;
# at another size, set with TW_BENCH_TRACKS and TW_BENCH_PLAYS, in the folders named with it);
# each run's JSON is left in $TMPDIR/tw-size-compare.<pid>/ when KEEP=1.
# Needs python3 (scripts/install-deps installs it).
set -eu
if [ $# -lt 2 ]; then
    echo "usage: $0 build-a build-b" >&2
    exit 2
fi
a=$(cd "$1" && pwd)
b=$(cd "$2" && pwd)
rounds=${ROUNDS:-3}
benches=${BENCHES:-bench_size_reads bench_size_reads_more bench_size_answers}
tmp=${TMPDIR:-/tmp}
work="$tmp/tw-size-compare.$$"
mkdir -p "$work"
cleanup() { if [ "${KEEP:-0}" != 1 ]; then rm -rf "$work"; fi; }
trap cleanup EXIT INT TERM
pin=""
if [ -n "${CPUS:-}" ]; then pin="taskset -c $CPUS"; fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/catalogue_size.sh"
for bench in $benches; do
    for build in "$a" "$b"; do
        if [ ! -x "$build/bench/$bench" ]; then
            echo "no $build/bench/$bench: build it first" >&2
            exit 1
        fi
    done
done

# The extra rows bench_size_reads_more times on, made once before any timed run.
case " $benches " in
*" bench_size_reads_more "*)
    if [ ! -f "$tmp/$(sized_folder tw-bench-size-more-v12)/complete" ]; then
        echo "making the catalogues (bench_size_reads_more of B; minutes)" >&2
        "$b/bench/bench_size_reads_more" --benchmark_filter='^BM_Track$' >/dev/null
    fi
    ;;
esac

run() { # side build bench round
    echo "round $4: $3 of $1" >&2
    set -- "$1" "$2" "$3" "$4" "$work/$1.$3.$4.json"
    # shellcheck disable=SC2086
    $pin "$2/bench/$3" ${FILTER:+--benchmark_filter="$FILTER"} --benchmark_out="$5" \
        --benchmark_out_format=json >/dev/null 2>"$work/$1.$3.$4.err" || {
        tail -5 "$work/$1.$3.$4.err" >&2
        exit 1
    }
}
round=1
while [ "$round" -le "$rounds" ]; do
    for bench in $benches; do
        if [ $((round % 2)) -eq 1 ]; then
            run A "$a" "$bench" "$round"
            run B "$b" "$bench" "$round"
        else
            run B "$b" "$bench" "$round"
            run A "$a" "$bench" "$round"
        fi
    done
    round=$((round + 1))
done

echo "## Size read benchmarks, A against B"
echo
echo "A: \`$a\` at $(git -C "$a/.." rev-parse --short HEAD 2>/dev/null || echo '?');" \
    "B: \`$b\` at $(git -C "$b/.." rev-parse --short HEAD 2>/dev/null || echo '?');" \
    "$rounds rounds, in turns${CPUS:+, pinned to CPUs $CPUS}; load $(cut -d' ' -f1-3 /proc/loadavg)" \
    "after ($(nproc) cores). Medians over the rounds of each run's p50 and p99, in ms."
echo
python3 - "$work" "$rounds" $benches <<'PY'
import json, os, statistics, sys

work, rounds, benches = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def load(side, bench, r):
    with open(os.path.join(work, f"{side}.{bench}.{r}.json")) as f:
        runs = json.load(f)["benchmarks"]
    return {run["name"]: run for run in runs if "p50_ms" in run}
rows = []
for bench in benches:
    per = {side: [load(side, bench, r) for r in range(1, rounds + 1)] for side in "AB"}
    for name in per["A"][0]:
        if not all(name in got for side in "AB" for got in per[side]):
            continue
        fig = {side: {q: [got[name][q] for got in per[side]] for q in ("p50_ms", "p99_ms")}
               for side in "AB"}
        label = per["B"][0][name].get("label", "")
        rows.append((bench, name, label, fig))
print("| benchmark | A p50 | B p50 | A p99 | B p99 | B/A p50 | rounds B/A p50 |")
print("|---|---|---|---|---|---|---|")
for bench, name, label, fig in rows:
    med = {side: {q: statistics.median(v) for q, v in fig[side].items()} for side in "AB"}
    ratio = lambda x, y: f"{x / y:.2f}" if y > 0 else "-"
    each = " ".join(ratio(x, y) for x, y in zip(fig["B"]["p50_ms"], fig["A"]["p50_ms"]))
    shown = f"{bench} {name}" + (f" ({label})" if label else "")
    print(f"| {shown} | {med['A']['p50_ms']:.3f} | {med['B']['p50_ms']:.3f} | "
          f"{med['A']['p99_ms']:.3f} | {med['B']['p99_ms']:.3f} | "
          f"{ratio(med['B']['p50_ms'], med['A']['p50_ms'])} | {each} |")
PY
