#!/usr/bin/env bash
# Runs the black-box test programs of an existing build while every core is kept busy (two busy
# loops per core), round after round; stops at the first red round. A test that waits for a
# time instead of a state fails here first.
#
#   tools/stress-tests.sh [BUILD_DIR]        (default build/ci)
#   QS_STRESS_ROUNDS=n                       rounds (default 3)
#   QS_STRESS_JOBS=n                         test programs at once (default 2)
#   QS_STRESS_REGEX=re                       only the black-box tests whose name matches re
set -euo pipefail

build=${1:-build/ci}
rounds=${QS_STRESS_ROUNDS:-3}
jobs=${QS_STRESS_JOBS:-2}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "stress-tests: no build in $build (build it first, e.g. as tools/run-tests.sh does)" >&2
  exit 2
fi

hogs=()
tests=""
stop_hogs() {
  [ -n "$tests" ] && kill "$tests" 2>/dev/null || true
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_hogs EXIT
trap 'exit 130' INT TERM

cores=$(nproc)
for _ in $(seq $((cores * 2))); do
  sh -c 'while :; do :; done' &
  hogs+=($!)
done
echo "stress-tests: ${#hogs[@]} busy loops on $cores cores, $rounds rounds of the black-box tests in $build"

selection=(-L blackbox)
[ -n "${QS_STRESS_REGEX:-}" ] && selection+=(-R "$QS_STRESS_REGEX")
for round in $(seq "$rounds"); do
  start=$(date +%s)
  ctest --test-dir "$build" "${selection[@]}" -j "$jobs" --output-on-failure > "$build/stress-round-$round.log" 2>&1 &
  tests=$!
  if wait "$tests"; then
    tests=""
    echo "round $round/$rounds: passed in $(( $(date +%s) - start )) s ($(grep -E 'tests passed' "$build/stress-round-$round.log"))"
  else
    tests=""
    echo "round $round/$rounds: FAILED after $(( $(date +%s) - start )) s; the log: $build/stress-round-$round.log"
    grep -E '^\[  FAILED  \]|Failed|Timeout' "$build/stress-round-$round.log" | sort -u | head -40 || true
    exit 1
  fi
done
echo "stress-tests: $rounds rounds passed under load"
