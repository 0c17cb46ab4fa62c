#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; window tests run each
# on an Xvfb server of its own, one at a time. The tests that need no display
# are built twice more, with the address and undefined-behaviour sanitizers
# and with the thread sanitizer, and run again. Warnings are errors in all
# three builds. Last, builds the Debian package and tests it end to end.
#
# The window tests mostly wait (for a shell, a page, a deadline): measured on
# two cores, they keep the processors busy about a fifth of their 7 minutes.
# The sanitizer builds use that idle time: they compile meanwhile at idle
# priority (the scheduler gives them a processor only when no test wants it,
# so no test's timing bound is reached for them), and their tests run after
# the window tests, with nothing beside them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DPLIMSAR_WERROR=ON -DCMAKE_UNITY_BUILD=ON

sanitizers=(address,undefined thread)
sanitized_dir() { echo "build-sanitize-${1//,/-}"; }
build_log=$(mktemp --tmpdir plimsar-sanitizer-builds.XXXXXX)
build_sanitized() {
  for sanitize in "${sanitizers[@]}"; do
    dir=$(sanitized_dir "$sanitize")
    echo "== building the tests that need no display with -fsanitize=$sanitize into $dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLIMSAR_BUILD_TESTS=ON \
      -DPLIMSAR_SANITIZE="$sanitize" -DPLIMSAR_WERROR=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
    cmake --build "$dir" -j "$(nproc)" --target no_display_tests
  done
}
echo "== the sanitizer builds compile meanwhile at idle priority (log: $build_log)"
# A process group of its own, so that a failed test run ends the whole build.
setsid chrt --idle 0 ionice -c 3 bash -c "$(declare -p sanitizers); $(declare -f sanitized_dir build_sanitized);
  set -euo pipefail; build_sanitized" >"$build_log" 2>&1 &
builder=$!
trap 'kill -- -"$builder" 2>/dev/null || true; rm -f "$build_log"' EXIT

# Every window test brings its own X server (tests/support/own_display.sh).
(cd build && ctest --output-on-failure -j "$(nproc)" "$@")

if ! wait "$builder"; then
  cat "$build_log"
  echo "== a sanitizer build failed (its log is above)"
  exit 1
fi
echo "== the sanitizer builds are done"

# Sanitizer findings end the test that hit them, so ctest reports it as failed.
# Leak checking is off: some objects are meant to live until the process ends
# (the runtime's thread pool, which late wake-ups may still reach; the thread
# that starts children).
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
for sanitize in "${sanitizers[@]}"; do
  echo "== tests without a display, built with -fsanitize=$sanitize"
  (cd "$(sanitized_dir "$sanitize")" && ctest --output-on-failure -j "$(nproc)" -L no_display "$@")
done

# The Debian package: built with its validators (desktop-file-validate,
# appstreamcli, lintian; an error or a warning fails), installed, run, removed.
# Needs root; says so and skips otherwise.
echo "== the Debian package"
xvfb-run -a -s "-screen 0 1920x1080x24" bash tests/package/package_test.sh
