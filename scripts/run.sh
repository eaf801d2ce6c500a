#!/bin/bash
# Starts the program built in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
exec out/tarnwick-studio "$@"
