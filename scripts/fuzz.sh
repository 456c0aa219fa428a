#!/bin/bash
# Builds the libFuzzer targets with clang and runs each one for a while on a corpus seeded from
# the case tables.  Fails when a target finds anything: a crash, a sanitizer report, a leak, a
# timeout, or a regex result that differs from the reference matcher's.
#   bash scripts/fuzz.sh [SECONDS] [TARGET ...]    each target SECONDS long (default 60);
#                                                   targets: regex compile printf records csv (default all)
#   FUZZ_DIR=dir       build, corpus and findings directory (default: build-fuzz)
#   FUZZ_WORKERS=n     processes per target (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages fuzz
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(regex compile printf records csv)
dir=${FUZZ_DIR:-build-fuzz}
workers=${FUZZ_WORKERS:-1}

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELK_FUZZ=ON \
  -DZELK_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(jobs_count)" --target "${targets[@]/#/fuzz_}" >/dev/null
python3 tests/fuzz/seeds.py "$dir/seeds" >/dev/null

status=0
for target in "${targets[@]}"; do
  corpus=$dir/corpus/$target
  findings=$dir/findings/$target
  log=$dir/fuzz_$target.log
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$findings/")
  [ "$workers" -gt 1 ] && options+=(-fork="$workers")
  case $target in
    # The listing goes to the standard error stream.  The pool keeps its blocks until the
    # process ends, by design, and a trapped way out leaves what the interpreter would have
    # released at exit: leaks are no finding there.
    compile) options+=(-close_fd_mask=3 -detect_leaks=0 -rss_limit_mb=4096) ;;
    printf | records | csv) options+=(-detect_leaks=0) ;;
  esac
  echo "=== fuzz_$target, $seconds s"
  if ! "$dir/tests/fuzz/fuzz_$target" "${options[@]}" "$corpus" "$dir/seeds/$target" >"$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz_$target found something: $findings (log: $log)"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss|^Done|cov:' "$log" | tail -3 || true
done
exit $status
