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
deb=$(ls "$BUILD_DIR"/packages/zelk_*.deb)
# dpkg-shlibdeps names the libraries the binaries link; a package without them would install
# and then fail to run.
depends=$(dpkg-deb --field "$deb" Depends)
case "$depends" in
  *libc6*) ;;
  *) echo "package.sh: $deb has no library dependencies (Depends: $depends)" >&2; exit 1 ;;
esac
echo "$deb (Depends: $depends)"
ls "$BUILD_DIR"/packages/zelk-*.tar.gz
