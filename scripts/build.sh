#!/bin/bash
# Builds the web UI into build/ (and, with the loopback settings of
# tests/ui-settings.json, into build-test/ for the test programs) and the
# native program into out/.
set -euo pipefail
cd "$(dirname "$0")/.."

npm run --silent build
TARNWICK_UI_SETTINGS=tests/ui-settings.json TARNWICK_UI_OUT=build-test npm run --silent build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
if [ "${CI:-}" = true ]; then cmake_args+=(-DTARNWICK_WERROR=ON); fi
cmake -S . -B out "${cmake_args[@]}" >/dev/null
ninja -C out "$@"
