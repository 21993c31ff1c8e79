#!/usr/bin/env bash
# Builds Quobi Snap and runs the whole test suite twice: in a normal build and under
# AddressSanitizer + UndefinedBehaviorSanitizer. Warnings are errors.
#
#   QS_WASM_TESTSUITE_DIR      the official WebAssembly test scripts (default: ../shared/wasm-testsuite
#                              beside the source tree)
#   QS_REQUIRE_WASM_TESTSUITE  1: fail when they are missing instead of skipping the conformance run
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

settings=()
[ -n "${QS_WASM_TESTSUITE_DIR:-}" ] && settings+=("-DQS_WASM_TESTSUITE_DIR=$QS_WASM_TESTSUITE_DIR")
[ "${QS_REQUIRE_WASM_TESTSUITE:-0}" = 1 ] && settings+=("-DQS_REQUIRE_WASM_TESTSUITE=ON")

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQS_WERROR=ON "${settings[@]}" "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

echo "== normal build"
run_suite build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== install check"
rm -rf build/ci-install
cmake --install build/ci --prefix build/ci-install >/dev/null
bash tools/install-check.sh build/ci-install

echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/ci-asan -DCMAKE_BUILD_TYPE=Debug -DQS_SANITIZE=ON
