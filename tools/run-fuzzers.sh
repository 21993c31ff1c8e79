#!/usr/bin/env bash
# Builds every libFuzzer target with clang and runs each one briefly from its seeds.
#
#   FUZZ_SECONDS        time per target (default 30; CI sets its own)
#   FUZZ_INPUT_SECONDS  longest time one input may take before it counts as a hang (default 10)
#   FUZZ_JOBS           targets fuzzed side by side (default: the number of processors); each
#                       target runs single-threaded for its whole time either way
#
# Seeds: every file in tools/fuzz/corpus/<target>/ (read only). New inputs go to
# build/fuzz/corpus/<target>/, and crashes, hangs and leaks to build/fuzz/crashes/ with the
# target's name in front, never into the source tree. Undefined behaviour stops a target like a
# crash does. The step fails when any target found something.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${FUZZ_SECONDS:-30}
input_seconds=${FUZZ_INPUT_SECONDS:-10}
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQS_FUZZ=ON -DQS_TESTS=OFF -DQS_BUILD_SHELL=OFF
# Only the fuzz targets and what they link: the build's other programs are not run here.
cmake --build build/fuzz -j "$(nproc)" --target qs_fuzzers

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export ASAN_OPTIONS=detect_leaks=1
crashes=build/fuzz/crashes
logs=build/fuzz/logs
mkdir -p "$crashes" "$logs"
shopt -s nullglob
parallel=${FUZZ_JOBS:-$(nproc)}

# Fuzzes one target; its log and its result go to files, so that targets can run side by side.
fuzz_one() {
  local target=$1 name
  name=$(basename "$target")
  local corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  local seeds=()
  [ -d "tools/fuzz/corpus/$name" ] && seeds=("tools/fuzz/corpus/$name")
  [ ${#seeds[@]} -gt 0 ] || echo "warning: $name has no seeds in tools/fuzz/corpus/$name" >&2
  if "$target" -max_total_time="$seconds" -timeout="$input_seconds" -print_final_stats=0 \
      -artifact_prefix="$crashes/$name-" "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1; then
    echo passed >"$logs/$name.result"
  else
    echo failed >"$logs/$name.result"
  fi
}

names=()
for target in build/fuzz/fuzz/*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  names+=("$name")
  rm -f "$logs/$name.result"
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n || true
  done
  echo "== fuzzing $name for ${seconds}s"
  fuzz_one "$target" &
done
wait

failed=()
for name in "${names[@]}"; do
  echo "== $name"
  if [ "$(cat "$logs/$name.result" 2>/dev/null)" = passed ]; then
    tail -n 2 "$logs/$name.log"
  else
    failed+=("$name")
    tail -n 60 "$logs/$name.log"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (inputs in $crashes, logs in $logs)" >&2
  exit 1
fi
