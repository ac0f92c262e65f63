#!/bin/sh
# Trains the code lengths of the built-in books: encodes the training corpus,
# counts entry use (train-books), regenerates the tables from the counts and
# repeats until the generated sources no longer change (at most 5 rounds).
#
#   tools/setup_tables/train.sh [CORPUS] [BUILD]   defaults: /work/corpus build-train
#
# The corpus comes from scripts/fetch-corpus; its train/ folder is used.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
CORPUS=${1:-/work/corpus}
BUILD=${2:-$ROOT/build-train}
cmake -S "$ROOT" -B "$BUILD" -DMELOD_TRAINER=ON -DMELOD_TESTS=OFF -DMELOD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
for round in 1 2 3 4 5; do
    cmake --build "$BUILD" -j"$(nproc)" --target train-books >/dev/null
    "$BUILD/train-books" "$ROOT/tools/setup_tables/trained_counts.json" "$CORPUS"/train/*.wav
    if python3 "$ROOT/tools/setup_tables/gen_tables.py" --check >/dev/null; then
        echo "train: lengths stable after round $round"
        exit 0
    fi
    python3 "$ROOT/tools/setup_tables/gen_tables.py" >/dev/null
done
echo "train: lengths still moving after 5 rounds" >&2
