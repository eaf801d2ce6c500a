#!/bin/bash
# Runs every test: the native suites, the web UI's suites and the end-to-end
# tests of the real program in the test rig.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step's output is also kept in out/test-logs/, and the run ends with a
# short account of what failed, so that the last lines of a long run say it.
failures=()
steps=0
logs=out/test-logs
rm -rf "$logs" && mkdir -p "$logs"
step() {
  local name=$1 log
  shift
  steps=$((steps + 1))
  log="$logs/$steps.log"
  echo "== $name"
  if ! "$@" 2>&1 | tee "$log"; then
    echo "== FAILED: $*"
    failures+=("$name|$log")
  fi
}
account() {
  [ ${#failures[@]} = 0 ] && { echo "== all steps passed"; return; }
  local entry name log
  for entry in "${failures[@]}"; do
    name=${entry%%|*} log=${entry#*|}
    echo "== FAILED step: $name"
    # The failing tests by name and their first error lines (TAP, ctest,
    # Vitest, the sanitizers' summaries), each once, without colour codes,
    # folded to a readable width.
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^ *not ok |^ *error: |^ *(FAIL|×) |\((Failed|Timeout|SEGFAULT|Subprocess aborted)\)$|^ +[0-9]+:[0-9]+ +error |^Error:|[0-9]+ errors?( and|$)|^SUMMARY: [A-Za-z]+Sanitizer' |
      grep -vE 'not ok [0-9]+ - .* # SKIP' | cut -c1-220 | awk '!seen[$0]++' | head -n 16 || true
  done
}

# The native code as .clang-format writes it (the version of Debian 12's
# clang-format, which the set-up installs).
native_format() {
  git ls-files -z '*.cc' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
}
step "native code formatting" native_format
step "native tests" ctest --test-dir out --output-on-failure -j"$(nproc)"
asan() {
  cmake -S . -B out/asan -G Ninja -DTARNWICK_SANITIZE=ON -DTARNWICK_WERROR=ON >/dev/null &&
    ninja -C out/asan studio_tests &&
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      ctest --test-dir out/asan --output-on-failure -j"$(nproc)"
}
step "native tests under ASan and UBSan" asan
# The HTTP facility's suites are left out here: libsoup runs its TLS
# handshakes and proxy look-ups on GLib's worker threads, which hand work over
# through futexes that ThreadSanitizer does not see (GLib is not built with
# it), so every run reports GLib's own memory. The facility keeps each
# exchange on its one thread, and a suppression broad enough for GLib would
# also hide every race in our code that runs in a GLib callback.
tsan() {
  cmake -S . -B out/tsan -G Ninja -DTARNWICK_TSAN=ON -DTARNWICK_WERROR=ON >/dev/null &&
    ninja -C out/tsan studio_tests &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --test-dir out/tsan --output-on-failure -j"$(nproc)" -E '^Http(Facility|SystemStore)\.'
}
step "native tests under ThreadSanitizer" tsan
step "web UI type check" npm run check
step "web UI lint and formatting" npm run lint
step "web UI import direction" npm run check:imports
step "web UI tests" env TARNWICK_ALL_TESTS=1 npx vitest run
# The Astro scaffold installed from the registry, checked and built: a few
# minutes, so only here (the plain web UI run above skips it).
step "Astro scaffold build" env TARNWICK_SCAFFOLD_BUILD=1 npx vitest run tests/astro/scaffold-build.test.ts
# The released web UI never reads the end-to-end tests' fixture file: its
# reader is left out of build/, while build-test/ holds it (which shows the
# check looks for the right name).
released_ui_has_no_fixture() {
  grep -rqF fixture-sites.json build-test/ && ! grep -rqF fixture-sites.json build/
}
step "released web UI holds no fixture" released_ui_has_no_fixture
# The outside programs the fakes stand in for, at the versions of the recorded
# fixtures (tests/peers/real, installed from its own lock), run without a
# network: they and the fakes must still answer what the fixtures hold.
real_programs() {
  local dir=tests/peers/real sum
  sum=$(cat "$dir/package.json" "$dir/package-lock.json" | sha256sum | cut -d' ' -f1)
  if [ "$(cat "$dir/node_modules/.tarnwick-lock" 2>/dev/null)" != "$sum" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund) && echo "$sum" >"$dir/node_modules/.tarnwick-lock"
  fi
  node tests/peers/recorded/check.mjs
}
step "real programs agree with the fakes" real_programs
# The end-to-end rigs use fixed loopback ports and the system trust store: one
# at a time on a machine.
e2e_lock=/tmp/tarnwick-e2e.lock
step "end-to-end tests" flock "$e2e_lock" tests/rig/run.sh node --test --test-concurrency=1 tests/e2e/
step "two-monitor placement" flock "$e2e_lock" tests/rig/run-two-monitors.sh node --test tests/e2e/placement.test.mjs
account
[ ${#failures[@]} = 0 ]
