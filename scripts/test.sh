#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; window tests run each
# on an Xvfb server of its own, one at a time. The tests that need no display
# are built twice more, with the address and undefined-behaviour sanitizers
# and with the thread sanitizer, and run again. Warnings are errors in all
# three builds. Last, builds the Debian package and tests it end to end.
#
# The window tests mostly wait (for a shell, a page, a deadline): measured on
# two cores, they keep the processors busy about a fifth of their 7 minutes.
# The sanitizer builds and their tests use that idle time. The builds compile
# at idle priority: the scheduler gives them a processor only when no test
# wants it, so no test's timing bound is reached for them. Their tests run
# like the first build's tests that need no display, beside the window tests.
# The few tests that must run alone come after all of it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DPLIMSAR_WERROR=ON -DCMAKE_UNITY_BUILD=ON

# Sanitizer findings end the test that hit them, so ctest reports it as failed.
# Leak checking is off: some objects are meant to live until the process ends
# (the runtime's thread pool, which late wake-ups may still reach; the thread
# that starts children).
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
sanitized_builds_and_tests() {
  for sanitize in address,undefined thread; do
    dir="build-sanitize-${sanitize//,/-}"
    echo "== tests without a display, built with -fsanitize=$sanitize into $dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLIMSAR_BUILD_TESTS=ON \
      -DPLIMSAR_SANITIZE="$sanitize" -DPLIMSAR_WERROR=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
    chrt --idle 0 ionice -c 3 cmake --build "$dir" -j "$(nproc)" --target no_display_tests
    (cd "$dir" && ctest --output-on-failure -j "$(nproc)" -L no_display "$@")
  done
}
sanitized_log=$(mktemp --tmpdir plimsar-sanitized.XXXXXX)
echo "== the sanitizer builds and their tests run meanwhile (log: $sanitized_log, shown when they end)"
# A process group of its own, so that a failed test run ends all of it.
setsid bash -c "set -euo pipefail; $(declare -f sanitized_builds_and_tests); sanitized_builds_and_tests \"\$@\"" \
  sanitized "$@" >"$sanitized_log" 2>&1 &
sanitized=$!
trap 'kill -- -"$sanitized" 2>/dev/null || true; rm -f "$sanitized_log"' EXIT

# Every window test brings its own X server (tests/support/own_display.sh).
(cd build && ctest --output-on-failure -j "$(nproc)" -LE display_alone "$@")

status=0
wait "$sanitized" || status=$?
cat "$sanitized_log"
if [[ $status -ne 0 ]]; then
  echo "== the sanitizer builds or their tests failed (their output is above)"
  exit 1
fi

echo "== the tests that run alone"
(cd build && ctest --output-on-failure -L display_alone "$@")

# The Debian package: built with its validators (desktop-file-validate,
# appstreamcli, lintian; an error or a warning fails), installed, run, removed.
# Needs root; says so and skips otherwise.
echo "== the Debian package"
xvfb-run -a -s "-screen 0 1920x1080x24" bash tests/package/package_test.sh
