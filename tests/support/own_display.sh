#!/usr/bin/env bash
# Runs a window test ("$@") on an X server of its own (Xvfb, 1920 × 1080),
# ended with it: the server's state (windows left by a test before, focus,
# stacking, the accessibility bus it names) starts afresh for every test.
set -uo pipefail
dir=$(mktemp -d)
# -displayfd: the server picks a free display number and writes it once it
# accepts connections.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>"$dir/server.log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 1 200); do
  [[ -s "$dir/display" ]] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [[ ! -s "$dir/display" ]]; then
  echo "own_display: Xvfb did not start" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"
unset XAUTHORITY WAYLAND_DISPLAY
"$@"
