#!/usr/bin/env bash
# The installed layout: `cmake --install` into a fresh prefix lays out the
# programs, their resources and the desktop's launcher files; the installed
# shell finds the installed service beside itself, shows its page and ends it
# on SIGTERM with status 0.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
data=$(mktemp -d)
trap 'kill -9 "${shell:-0}" 2>/dev/null || true; rm -rf "$prefix" "$data"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/plimsar bin/kestovar_sidecar share/plimsar/icons/32x32.png share/plimsar/icons/icon.icns \
         share/plimsar/icons/icon.ico share/applications/com.plimsar.desktop.desktop \
         share/metainfo/com.plimsar.desktop.metainfo.xml share/man/man1/plimsar.1.gz \
         share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256,512x512}/apps/com.plimsar.desktop.png; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done

out="$data/out.txt"
XDG_DATA_HOME="$data" "$prefix/bin/plimsar" >"$out" 2>&1 &
shell=$!
for _ in $(seq 1 300); do
  grep -q '^\[kestovar-sidecar\] GET / 200' "$out" && break
  sleep 0.1
done
grep -q '^\[kestovar-sidecar\] GET / 200' "$out" || { echo "the window never asked the service for its page:"; cat "$out"; exit 1; }
service=$(pgrep -f "^$prefix/bin/kestovar_sidecar " || true)
[ -n "$service" ] || { echo "no service started from $prefix/bin"; exit 1; }

kill -TERM "$shell"
status=0
wait "$shell" || status=$?
[ "$status" -eq 0 ] || { echo "the shell ended with status $status"; cat "$out"; exit 1; }
# Running means present and not a zombie (whoever adopted it may reap late).
running() { local state; state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) && [ -n "$state" ] && [ "$state" != Z ]; }
for _ in $(seq 1 50); do running "$service" || break; sleep 0.1; done
if running "$service"; then echo "the service outlived the shell"; exit 1; fi
