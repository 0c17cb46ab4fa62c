#!/usr/bin/env bash
# Installs what is needed, builds, and starts Plimsar with the bundled reference
# service. Without a display it runs under Xvfb, saves a screenshot of the
# window once the service is shown, and prints where.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/plimsar
fi
shot="$PWD/build/plimsar-screenshot.png"
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  build/bin/plimsar & shell=$!
  sleep "${PLIMSAR_SCREENSHOT_DELAY:-6}"
  build/tests/helpers/screenshot "$0" "Plimsar"
  kill -TERM "$shell"; wait "$shell"' "$shot"
echo "Screenshot of the window: $shot"
