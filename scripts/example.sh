#!/bin/bash
# Builds zelk (Release) and runs it on the bundled example. Only the zelk target is built, and
# the build directory's other settings (the tests included) are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages example
BUILD_DIR=${BUILD_DIR:-build}
quietly cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}"
quietly cmake --build "$BUILD_DIR" --target zelk -j "$(jobs_count)"
echo "\$ $BUILD_DIR/zelk -F: -f examples/orders.awk examples/orders.txt"
"$BUILD_DIR/zelk" -F: -f examples/orders.awk examples/orders.txt
