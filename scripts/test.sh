#!/bin/bash
# Builds everything (Release unless BUILD_TYPE says otherwise) and runs every test.
#   BUILD_DIR=dir          build directory (default: build)
#   BUILD_TYPE=type        CMake build type (default: Release)
#   CMAKE_ARGS="..."       more configure options, e.g. -DZELK_SANITIZE=ON
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages test
BUILD_DIR=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DZELK_TESTS=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "$(jobs_count)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(jobs_count)"
