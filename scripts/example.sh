#!/bin/bash
# Builds zelk (Release) and runs it on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages example
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DZELK_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --target zelk -j "$(jobs_count)"
echo "\$ $BUILD_DIR/zelk -F: -f examples/orders.awk examples/orders.txt"
"$BUILD_DIR/zelk" -F: -f examples/orders.awk examples/orders.txt
