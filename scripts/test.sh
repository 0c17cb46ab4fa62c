#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test; window tests run each
# on an Xvfb server of its own, one at a time. Then builds the tests that need
# no display twice more, with the address and undefined-behaviour sanitizers
# and with the thread sanitizer, and runs them again. Warnings are errors in
# all three builds. Last, builds the Debian package and tests it end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DPLIMSAR_WERROR=ON -DCMAKE_UNITY_BUILD=ON
# Every window test brings its own X server (tests/support/own_display.sh).
(cd build && ctest --output-on-failure -j "$(nproc)" "$@")

# Sanitizer findings end the test that hit them, so ctest reports it as failed.
# Leak checking is off: some objects are meant to live until the process ends
# (the runtime's thread pool, which late wake-ups may still reach; the thread
# that starts children).
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp"
for sanitize in address,undefined thread; do
  dir="build-sanitize-${sanitize//,/-}"
  echo "== tests without a display, built with -fsanitize=$sanitize"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLIMSAR_BUILD_TESTS=ON \
    -DPLIMSAR_SANITIZE="$sanitize" -DPLIMSAR_WERROR=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target no_display_tests
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" -L no_display "$@")
done

# The Debian package: built with its validators (desktop-file-validate,
# appstreamcli, lintian; an error or a warning fails), installed, run, removed.
# Needs root; says so and skips otherwise.
echo "== the Debian package"
xvfb-run -a -s "-screen 0 1920x1080x24" bash tests/package/package_test.sh
