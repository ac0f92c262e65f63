#!/bin/sh
# Trains the code lengths of the built-in books: encodes the training corpus,
# counts entry use (train-books), regenerates the tables from the counts and
# repeats until the generated sources no longer change (at most 5 rounds).
#
#   tools/setup_tables/train.sh [CORPUS] [BUILD]   defaults: /work/corpus build-train
#
# The corpus comes from scripts/make-corpus; only the manifest's train group
# is used (tools/corpus/MANIFEST.tsv):
#   - every 44.1 kHz mono and stereo file of the group (music clips, sung
#     lines, the earlier training recordings), encoded at every rate family
#     (resampled by the trainer), so stereo 44.1 kHz music dominates;
#   - at their own rate only: the spoken words and the recordings made at
#     other rates (the 16 kHz notes), and for each other rate
#     (8, 11.025, 16, 22.05, 32, 48, 96 kHz) one train clip in three (a
#     different third at each rate), the corpus's own conversions.
# Six-channel files are not used (the trainer counts mono and stereo only).
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
CORPUS=${1:-/work/corpus}
BUILD=${2:-$ROOT/build-train}
LIST="python3 $ROOT/tools/corpus/manifest.py list $ROOT/tools/corpus/MANIFEST.tsv --dir $CORPUS --group train"
ALL_RATES=$($LIST --rate 44100 --channels 1,2)
OWN_RATE=$($LIST --genre speech,recording --rate 8000,11025,16000,22050,32000,48000,96000 --channels 1,2)
i=0
for rate in 8000 11025 16000 22050 32000 48000 96000; do
    OWN_RATE="$OWN_RATE $($LIST --rate $rate --channels 2 | grep '/clips/' | awk -v k=$i 'NR % 3 == k % 3')"
    i=$((i + 1))
done
for f in $ALL_RATES $OWN_RATE; do
    [ -f "$f" ] || { echo "train: $f is missing (run scripts/make-corpus $CORPUS)" >&2; exit 1; }
done
echo "train: $(echo $ALL_RATES | wc -w) files at every rate, $(echo $OWN_RATE | wc -w) at their own rate"
cmake -S "$ROOT" -B "$BUILD" -DMELOD_TRAINER=ON -DMELOD_TESTS=OFF -DMELOD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
for round in 1 2 3 4 5; do
    cmake --build "$BUILD" -j"$(nproc)" --target train-books >/dev/null
    "$BUILD/train-books" "$ROOT/tools/setup_tables/trained_counts.json" $ALL_RATES --at-own-rate $OWN_RATE
    if python3 "$ROOT/tools/setup_tables/gen_tables.py" --check >/dev/null; then
        echo "train: lengths stable after round $round"
        exit 0
    fi
    python3 "$ROOT/tools/setup_tables/gen_tables.py" >/dev/null
done
echo "train: lengths still moving after 5 rounds" >&2
