#!/bin/bash
# Builds the web UI into build/ (and, with the loopback settings of
# tests/ui-settings.json, into build-test/ for the test programs) and the
# native program into out/.
set -euo pipefail
cd "$(dirname "$0")/.."

npm run --silent build
TARNWICK_UI_SETTINGS=tests/ui-settings.json TARNWICK_UI_OUT=build-test npm run --silent build
# Warnings are errors in every build, as in CI.
cmake -S . -B out -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DTARNWICK_WERROR=ON >/dev/null
ninja -C out "$@"
