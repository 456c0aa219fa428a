#!/bin/bash
# Checks the build packages and installs the missing ones with apt-get when run as root.
# Sourced by example.sh and test.sh:  need_packages example   or   need_packages test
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
)

_zelk_present() {
  case "$1" in
    /*) [ -e "$1" ] ;;
    *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}

need_packages() {
  local rows=("${_zelk_build_packages[@]}")
  [ "$1" = test ] && rows+=("${_zelk_test_packages[@]}")
  local missing=() row
  for row in "${rows[@]}"; do
    set -- $row
    _zelk_present "$1" || missing+=("$2")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing missing build packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}" || {
      echo "apt-get could not install: ${missing[*]}" >&2
      exit 1
    }
    return 0
  fi
  echo "Missing build packages: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get install ${missing[*]}" >&2
  exit 1
}

jobs_count() { nproc 2>/dev/null || echo 2; }
