#!/bin/sh
# Builds the sample plug-in and writes its package, org.example.sample.zip.
#   sh build.sh [OUTPUT_FOLDER]      (default: build/ beside this script)
# Needs clang and wasm-ld (Debian: clang, lld) and zip. CLANG and WASM_LD name other ones.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/build"}
mkdir -p "$out/package"
out=$(cd "$out" && pwd)
clang_program=${CLANG:-clang}
wasm_ld_program=${WASM_LD:-wasm-ld}

"$clang_program" --target=wasm32 -O2 -nostdlib -ffreestanding \
  -msign-ext -mnontrapping-fptoint -mbulk-memory -mmultivalue -mreference-types \
  -I "$here/.." -c "$here/sample_tools.c" -o "$out/sample_tools.o"
"$wasm_ld_program" --no-entry --export=quobi_run --strip-all "$out/sample_tools.o" \
  -o "$out/package/plugin.wasm"
cp "$here/manifest.json" "$out/package/manifest.json"

# -X leaves out the extra file attributes that packages may not carry; -D the folder entries.
rm -f "$out/org.example.sample.zip"
(cd "$out/package" && zip -q -X -D "$out/org.example.sample.zip" manifest.json plugin.wasm)
echo "$out/org.example.sample.zip"
