#!/usr/bin/env bash
# Builds and installs a test identity of the desktop application into build/app-test/prefix,
# starts it (under xvfb-run when no display is present) with a script that dumps its state and
# quits, and prints the dump. Extra arguments go to the program (for example --capture). With
# --capture-smoke it runs the image editor's self-test instead and prints where the pictures went.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR="$root"
build=build/app-test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQS_TESTS=OFF \
  -DQS_BUNDLE_IDENTIFIER=dev.quobisnap.native.test -DQS_BUILD_PROFILE=test >/dev/null
cmake --build "$build" >/dev/null
cmake --install "$build" --prefix "$build/prefix" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
printf '[{"wait": 1}, {"dump": "%s/dump.json"}, {"quit": true}]\n' "$work" >"$work/script.json"
out="$root/$build/capture-smoke"
run=(env XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
  QUOBISNAP_UI_SCRIPT="$work/script.json" QUOBISNAP_NATIVE_OUTPUT="$out" "$build/prefix/bin/quobi-snap" "$@")
if [ "${1:-}" = "--capture-smoke" ]; then
  # Always on its own 1280 × 800 screen, so editor.png has the same size everywhere.
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "${run[@]}"
  echo "editor.png: $out/editor.png"
  echo "annotated.png: $out/annotated.png"
  exit 0
fi
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "${run[@]}"
else
  "${run[@]}"
fi
cat "$work/dump.json"
echo
