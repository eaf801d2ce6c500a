#!/bin/bash
# Runs a command in a test rig with two monitors side by side: as run.sh
# (openbox, a private session bus, a temporary HOME, KEEP_HOME=1 keeps it),
# but the display is Xorg with the dummy driver (Debian package
# xserver-xorg-video-dummy), whose RandR outputs DUMMY0 and DUMMY1 are
# switched on as two monitors: DUMMY0 1920x1080 at 0,0 and DUMMY1 1600x900
# at 1920,0. Xvfb cannot do this: it has one RandR output, and GDK skips a
# monitor without one. Usage: tests/rig/run-two-monitors.sh COMMAND [ARGS...]
set -euo pipefail

# Xorg takes a configuration file of our own, and a log file, only from root.
if [ "$(id -u)" != 0 ]; then
  echo "two-monitor rig skipped: Xorg takes a configuration of its own only from root" >&2
  exit 0
fi

rig_dir=$(mktemp -d /tmp/tarnwick-rig.XXXXXX)
export HOME="$rig_dir/home"
mkdir -p "$HOME" "$rig_dir/xorg.d"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$rig_dir/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY

cat >"$rig_dir/xorg.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 3520 1080
    Modes "1920x1080"
  EndSubSection
EndSection
CONF

exec 3< <(true)
Xorg -displayfd 4 -config "$rig_dir/xorg.conf" -configdir "$rig_dir/xorg.d" -logfile "$rig_dir/xorg.log" \
  -nolisten tcp -noreset -novtswitch 4>"$rig_dir/display" >"$rig_dir/xorg.out" 2>&1 &
xorg_pid=$!
cleanup() {
  kill "$xorg_pid" 2>/dev/null || true
  wait "$xorg_pid" 2>/dev/null || true
  if [ "${KEEP_HOME:-0}" != 1 ]; then rm -rf "$rig_dir"; else echo "rig kept in $rig_dir" >&2; fi
}
trap cleanup EXIT
for _ in $(seq 200); do [ -s "$rig_dir/display" ] && break; sleep 0.05; done
[ -s "$rig_dir/display" ] || { cat "$rig_dir/xorg.out" >&2; exit 1; }
export DISPLAY=":$(cat "$rig_dir/display")"

xrandr --output DUMMY0 --mode 1920x1080 --pos 0x0 --primary
xrandr --addmode DUMMY1 1600x900
xrandr --output DUMMY1 --mode 1600x900 --pos 1920x0
# GDK reads the cached output state, which the new output only reaches with
# the next probe: probe once.
xrandr --query >/dev/null

status=0
dbus-run-session -- bash -c 'openbox >/dev/null 2>&1 & wm=$!; sleep 0.3; "$@"; s=$?; kill $wm 2>/dev/null; exit $s' rig "$@" || status=$?
exit $status
