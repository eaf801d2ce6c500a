#!/usr/bin/env bash
# Builds the web UI's WebAssembly hashing loops (src/lib/wasm/hashes.c) and
# writes them as Base64 into src/lib/wasm/hashes-wasm.ts, which the UI
# loads. The output is committed; run this again only when the C source
# changes.
#
# Needs clang and wasm-ld (Debian: clang, lld).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

clang --target=wasm32 -O3 -nostdlib \
  -Wl,--no-entry -Wl,-z,stack-size=16384 -Wl,--initial-memory=131072 -Wl,--max-memory=131072 -Wl,--strip-all \
  -o "$work/hashes.wasm" "$root/src/lib/wasm/hashes.c"

{
  echo '// Made by scripts/make-wasm.sh from hashes.c beside this file: do not edit.'
  printf "export const HASHES_WASM =\n  '%s';\n" "$(base64 -w0 "$work/hashes.wasm")"
} >"$root/src/lib/wasm/hashes-wasm.ts"
