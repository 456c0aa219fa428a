#!/bin/bash
# Builds zelk and the installer (Release) and makes the packages with CPack:
# build/packages/zelk_<version>_<arch>.deb and build/packages/zelk-<version>-Linux.tar.gz.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages package
BUILD_DIR=${BUILD_DIR:-build}
quietly cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
quietly cmake --build "$BUILD_DIR" -j "$(jobs_count)"
quietly cpack --config "$BUILD_DIR/CPackConfig.cmake"
ls "$BUILD_DIR"/packages/zelk[_-]*
