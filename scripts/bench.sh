#!/bin/bash
# Runs every benchmark: the native ones (out/studio_bench) and the Node ones,
# most of them against the real program in the test rig. Each benchmark's
# output is also kept in out/bench-logs/, and the run ends with a short
# account of each benchmark (how it ended, how long it took, its log), of the
# goals its figures missed and of what failed, so that the last lines of a
# long run say it. A benchmark fails when it gives a wrong result or cannot
# finish; a missed goal is a figure of the machine, listed but not a failure.
#
# Each benchmark has a time limit (BENCH_LIMIT seconds, 900 by default): one
# that passes it is ended with every process it started, reported as timed
# out, and the run goes on with the next. A name given on the command line
# runs only the benchmarks whose names hold it: scripts/bench.sh bridge
set -uo pipefail
cd "$(dirname "$0")/.."

limit=${BENCH_LIMIT:-900}
only=${1:-}
# NAME.log for each benchmark; a run of some of them keeps the others' logs.
logs=out/bench-logs
[ -n "$only" ] || rm -rf "$logs"
mkdir -p "$logs"
# The rigs use fixed loopback ports and the system trust store, as the
# end-to-end tests do: one at a time on a machine, under the tests' lock.
e2e_lock=/tmp/tarnwick-e2e.lock
exec 9>>"$e2e_lock"

results=()
failed=0

# Whether process $1 is there and not yet a zombie.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
# Process $1 and every process below it.
tree() {
  local child
  echo "$1"
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree "$child"; done
}
# Ends a benchmark that ran out of time: its process group (the rig's
# display and bus, the app, its web processes) and every process below it
# (the app starts its helpers in groups of their own), TERM first and KILL
# for what is left 10 seconds later.
end_all() {
  local group=$1 pids i
  pids=$(tree "$group")
  kill -TERM -- "-$group" $pids 2>/dev/null
  for i in $(seq 20); do
    local left=
    for p in $pids; do alive "$p" && left=1; done
    [ -z "$left" ] && return
    sleep 0.5
  done
  kill -KILL -- "-$group" $pids 2>/dev/null
}

# bench NAME LOCK COMMAND...: runs one benchmark, under the end-to-end lock
# when LOCK is "lock".
bench() {
  local name=$1 lock=$2 log status started took
  shift 2
  [ -n "$only" ] && [[ $name != *"$only"* ]] && return
  log="$logs/$name.log"
  echo "== $name"
  if [ "$lock" = lock ] && ! flock -n 9; then
    echo "== waiting for $e2e_lock (an end-to-end run elsewhere)"
    flock 9
  fi
  started=$SECONDS
  # In a session of its own, so that its process group is its own; without
  # the lock's descriptor, so that nothing it leaves behind holds the lock.
  # Its output goes to the log, and is shown from there.
  : >"$log"
  setsid -w "$@" 9>&- </dev/null >>"$log" 2>&1 &
  local pid=$!
  # Its own session is out of reach of the terminal's Ctrl-C: a run that is
  # stopped ends the benchmark first.
  trap 'end_all '"$pid"'; exit 130' INT
  trap 'end_all '"$pid"'; exit 143' TERM HUP
  tail -n +1 -f --pid="$pid" "$log" 9>&- &
  local shown=$!
  sleep "$limit" 9>&- &
  local timer=$! ended
  wait -n -p ended "$pid" "$timer"
  if [ "$ended" = "$timer" ]; then
    end_all "$pid"
    wait "$pid" 2>/dev/null
    status="timed out after ${limit} s"
  else
    kill "$timer" 2>/dev/null
    wait "$pid"
    local code=$?
    status=$([ "$code" = 0 ] && echo ok || echo "failed (exit $code)")
  fi
  trap - INT TERM HUP
  wait "$timer" "$shown" 2>/dev/null
  [ "$status" = ok ] || echo "== $status: $name"
  [ "$lock" = lock ] && flock -u 9
  took=$((SECONDS - started))
  [ "$status" = ok ] || failed=$((failed + 1))
  results+=("$name|$status|$took|$log")
}

account() {
  local entry name status took log
  if [ ${#results[@]} = 0 ]; then
    echo "== no benchmark's name holds \"$only\""
    failed=1
    return
  fi
  echo
  echo "== benchmarks"
  for entry in "${results[@]}"; do
    IFS='|' read -r name status took log <<<"$entry"
    printf '   %-16s %-24s %5s s  %s\n' "$name" "$status" "$took" "$log"
  done
  # The goals this machine's figures missed: figures, not failures.
  local missed
  for entry in "${results[@]}"; do
    IFS='|' read -r name status took log <<<"$entry"
    missed=$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^ *goal missed: ' | sed 's/^ *goal missed: //')
    [ -n "$missed" ] && echo "== goals missed by $name:" && echo "$missed" | cut -c1-200 | sed 's/^/   /'
  done
  [ "$failed" = 0 ] && { echo "== every benchmark ran to its end"; return; }
  for entry in "${results[@]}"; do
    IFS='|' read -r name status took log <<<"$entry"
    [ "$status" = ok ] && continue
    echo "== $status: $name; the end of its log:"
    # Without the rig's own lines (its bus, the accessibility registry, the
    # display going away at the end).
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -vE '^dbus-daemon\[|^SpiRegistry |^X connection to ' |
      tail -n 8 | cut -c1-220 | sed 's/^/   /'
  done
}

echo "== building the benchmark programs"
if ! ninja -C out studio_bench review-host bare-view; then
  echo "== FAILED: the benchmark programs did not build"
  exit 1
fi

rig=tests/rig/run.sh
# The native benchmarks by what they measure, so that each has its own time
# limit and one that hangs is named.
bench native-http no out/studio_bench --benchmark_filter='^BM_(HttpFacility|Curl)Download/'
bench native-review no out/studio_bench --benchmark_filter='^BM_(StartToFirstPageEvent|EvalRoundTrip)/'
bench native-terminal no out/studio_bench --benchmark_filter='^(PaneToMainLoop|PaneToSink|CatToDevNull|TerminalOnly|FloodStall)/'
bench start lock $rig node bench/start.bench.mjs
bench bridge lock $rig node bench/bridge.bench.mjs
bench bridge-memory lock $rig node bench/bridge-memory.bench.mjs
bench sync-read no node bench/sync-read.bench.mjs
bench sync-engine no node bench/sync-engine.bench.mjs
bench sync-live lock $rig node bench/sync-live.bench.mjs
bench review no node bench/review.bench.mjs
bench history lock $rig node bench/history.bench.mjs
bench terminal lock $rig node bench/terminal.bench.mjs
bench claude-stream no node bench/claude-stream.bench.mjs
bench claude-live lock $rig node bench/claude-live.bench.mjs
bench iterate-view lock $rig node bench/iterate-view.bench.mjs
bench build lock $rig node bench/build.bench.mjs
bench deploy-scan lock $rig node bench/deploy-scan.bench.mjs
bench update lock $rig node bench/update.bench.mjs
account
[ "$failed" = 0 ]
