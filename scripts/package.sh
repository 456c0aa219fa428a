#!/bin/bash
# Builds zelk and the installer (Release) and makes the packages with CPack:
# build/packages/zelk_<version>_<arch>.deb and build/packages/zelk-<version>-Linux.tar.gz,
# then checks the .deb with lintian and hardening-check.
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
# What Debian checks: lintian fails on errors and warnings (its informational and pedantic
# notes are shown too), and hardening-check on the packaged binaries. Debian's own start-up
# objects carry no control-flow-protection marks, so no binary of Debian 12 passes that one
# check: it is left out (-b).
lintian --fail-on error,warning --display-info --pedantic "$deb" 2> >(grep -v '^running with root privileges' >&2)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
quietly hardening-check --nocfprotection "$unpacked/usr/bin/zelk" "$unpacked/usr/lib/zelk/varnelle-disk/install"
echo "$deb (Depends: $depends; lintian and hardening-check pass)"
ls "$BUILD_DIR"/packages/zelk-*.tar.gz
