#!/bin/bash
# Runs a command inside the test rig: an Xvfb display of its own (a free
# number), openbox as window manager, a private session bus, and a temporary
# HOME (kept with KEEP_HOME=1). Usage: tests/rig/run.sh COMMAND [ARGS...]
# RIG_SCREEN sets the screen geometry (default 1920x1080x24).
set -euo pipefail

rig_dir=$(mktemp -d /tmp/tarnwick-rig.XXXXXX)
export HOME="$rig_dir/home"
mkdir -p "$HOME"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$rig_dir/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

exec 3< <(true)
Xvfb -displayfd 4 -screen 0 "${RIG_SCREEN:-1920x1080x24}" -nolisten tcp 4>"$rig_dir/display" \
  >"$rig_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$rig_dir/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$rig_dir/display")"

cleanup() {
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  if [ "${KEEP_HOME:-0}" != 1 ]; then rm -rf "$rig_dir"; else echo "rig kept in $rig_dir" >&2; fi
}
trap cleanup EXIT

status=0
dbus-run-session -- bash -c 'openbox >/dev/null 2>&1 & wm=$!; sleep 0.3; "$@"; s=$?; kill $wm 2>/dev/null; exit $s' rig "$@" || status=$?
exit $status
