# Sourced by the size scripts: the generated catalogue's size, as bench/bench_catalogue.hpp reads
# it from TW_BENCH_TRACKS and TW_BENCH_PLAYS (unset or empty: 200,000 tracks and 1,000,000
# plays), and `sized_folder NAME`, the folder under $TMPDIR of the catalogue called NAME at that
# size: NAME itself at the default size, NAME-<tracks>t-<plays>p at any other, as the C++
# benchmarks name it.
catalogue_tracks=${TW_BENCH_TRACKS:-200000}
catalogue_plays=${TW_BENCH_PLAYS:-1000000}
case "$catalogue_tracks$catalogue_plays" in
*[!0-9]* | 0*) catalogue_tracks=0 ;;
esac
if [ "$catalogue_tracks" -le 0 ] || [ "$catalogue_plays" -le 0 ] ||
    [ $((catalogue_tracks % 200000)) -ne 0 ] || [ $((catalogue_plays % 1000000)) -ne 0 ]; then
    echo "TW_BENCH_TRACKS and TW_BENCH_PLAYS: multiples of 200000 and 1000000 are expected" >&2
    exit 2
fi
sized_folder() { # name
    if [ "$catalogue_tracks" -eq 200000 ] && [ "$catalogue_plays" -eq 1000000 ]; then
        echo "$1"
    else
        echo "$1-${catalogue_tracks}t-${catalogue_plays}p"
    fi
}
