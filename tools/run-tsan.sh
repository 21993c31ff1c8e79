#!/usr/bin/env bash
# Runs the worker launcher's tests once under ThreadSanitizer. The launcher is where the
# native plug-in layer shares state between threads (the caller and each run's thread), so
# only its test program is built here, which keeps this step to about a minute.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQS_WERROR=ON \
  -DQS_BUILD_CORE=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build build/tsan -j "$(nproc)" --target plugin_launcher_test
# ThreadSanitizer's shadow layout does not fit every address-space randomisation of newer
# kernels; run without it.
TSAN_OPTIONS=halt_on_error=1 setarch "$(uname -m)" -R \
  ctest --test-dir build/tsan -R '^plugin_launcher_test$' --output-on-failure
