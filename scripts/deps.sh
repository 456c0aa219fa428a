#!/bin/bash
# Checks the packages a script needs and installs the missing ones with apt-get when run as root.
# Sourced by the scripts:  need_packages example | test | package | fuzz
# Elsewhere it prints the apt-get command to run and stops.

# command-or-file  package
_zelk_build_packages=(
  "cmake cmake"
  "g++ g++"
  "make make"
  "bison bison"
)
_zelk_test_packages=(
  "python3 python3"
  "/usr/include/gtest/gtest.h libgtest-dev"
  "/usr/include/gmock/gmock.h libgmock-dev"
  "groff groff-base"
  "man man-db"
  "parallel parallel"
  "dpkg-shlibdeps dpkg-dev"
  "file file"
  "/usr/share/zoneinfo/America/New_York tzdata"
)
_zelk_package_packages=(
  "dpkg-shlibdeps dpkg-dev"
  "file file"
  "lintian lintian"
  "hardening-check devscripts"
)

_zelk_present() {
  case "$1" in
    /*) compgen -G "$1" >/dev/null ;;   # a path may hold a glob (a version directory)
    *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}

# scripts/fuzz.sh: clang with the libFuzzer and sanitizer runtimes
_zelk_fuzz_packages=(
  "python3 python3"
  "clang++ clang"
  "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a libclang-rt-14-dev"
)

need_packages() {
  local rows=("${_zelk_build_packages[@]}")
  [ "$1" = test ] && rows+=("${_zelk_test_packages[@]}")
  [ "$1" = package ] && rows+=("${_zelk_package_packages[@]}")
  [ "$1" = fuzz ] && rows+=("${_zelk_fuzz_packages[@]}")
  local missing=() row
  for row in "${rows[@]}"; do
    set -- $row
    _zelk_present "$1" || missing+=("$2")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing missing packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    local log
    log=$(mktemp)
    if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$log"
      echo "apt-get could not install: ${missing[*]}" >&2
      exit 1
    fi
    rm -f "$log"
    return 0
  fi
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
}

jobs_count() { nproc 2>/dev/null || echo 2; }

# Runs a command with its output kept aside, shown only when it fails.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || cat "$log" >&2
  rm -f "$log"
  return "$status"
}
