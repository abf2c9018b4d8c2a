#!/bin/sh
# The contract sweep's run time: the seeding of its one server (files made by ffmpeg and mid3v2,
# setup, the scan, the seeded rows) and the sweep itself (every documented operation with its
# requests, each JSON answer validated against the served document), as the end-to-end test
# that drives them prints them, over a few runs. A figure to watch, not a limit:
#
#     bench/contract_sweep.sh [path/to/test_e2e] [runs]
set -eu
tests=${1:-build/tests/test_e2e}
runs=${2:-3}
if [ ! -x "$tests" ]; then
    echo "$tests is not built (cmake --build build --target test_e2e)" >&2
    exit 1
fi
i=1
while [ "$i" -le "$runs" ]; do
    out=$("$tests" --gtest_filter='OpenApiContract.EveryOperationAnswersWhatTheDocumentSays' 2>&1) || {
        echo "$out" >&2
        exit 1
    }
    echo "run $i: $(echo "$out" | grep -E '^seeding ') ($(echo "$out" | grep -E 'answers checked'))"
    i=$((i + 1))
done
