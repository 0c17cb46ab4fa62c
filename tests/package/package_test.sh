#!/usr/bin/env bash
# The Debian package end to end, as a user gets it: build it (with its
# validators), install it with apt-get (which must find every dependency it
# declares), start /usr/bin/plimsar and see the reference service's page,
# quit and find no process left, remove it and find nothing of it on disk.
# Installing a package changes the machine: it needs root, and runs only in
# the test command, never inside ctest. Run under a display (xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
  echo "package test skipped: installing a package needs root"
  exit 0
fi
bash scripts/package.sh
deb=$(ls "$PWD"/build/plimsar_*.deb)

data=$(mktemp -d)
purge() { DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q plimsar >/dev/null 2>&1 || true; }
# A run that failed half-way leaves nothing installed or running for the next:
# the package of the same version would otherwise not be installed again, and
# the next run would test the old one.
trap 'kill -9 "${shell:-0}" 2>/dev/null || true; pkill -9 -f "^/usr/lib/plimsar/" || true; purge; rm -rf "$data"' EXIT
fail() { echo "package test: $*"; exit 1; }

# The window's texts are Chinese: without a CJK font every one is a box, and a
# recommendation is left out by --no-install-recommends.
depends=$(dpkg-deb -f "$deb" Depends)
case ", $depends," in
  *", fonts-wqy-microhei | fonts-noto-cjk,"*) ;;
  *) fail "the package does not depend on a CJK font: Depends: $depends" ;;
esac

purge
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >/dev/null
files=$(dpkg -L plimsar)

# The layout the shell's rules need: the link in bin/ resolves to the shell,
# whose sidecar sits beside it and whose resources sit in ../share/plimsar.
[ "$(readlink /usr/bin/plimsar)" = ../lib/plimsar/bin/plimsar ] || fail "/usr/bin/plimsar is not the link to the shell"
[ -x /usr/lib/plimsar/bin/kestovar_sidecar ] || fail "no sidecar beside the shell"
[ -d "$(dirname "$(readlink -f /usr/bin/plimsar)")/../share/plimsar/icons" ] ||
  fail "the resources are not at ../share/plimsar from the shell"
for f in /usr/share/applications/com.plimsar.desktop.desktop /usr/share/metainfo/com.plimsar.desktop.metainfo.xml \
         /usr/share/icons/hicolor/512x512/apps/com.plimsar.desktop.png /usr/share/man/man1/plimsar.1.gz \
         /usr/share/doc/plimsar/copyright; do
  [ -e "$f" ] || fail "missing after install: $f"
done

out="$data/out.txt"
(cd / && exec env XDG_DATA_HOME="$data/share" XDG_CACHE_HOME="$data/cache" /usr/bin/plimsar) >"$out" 2>&1 &
shell=$!
for _ in $(seq 1 300); do
  grep -q '^\[kestovar-sidecar\] GET / 200' "$out" && break
  sleep 0.1
done
grep -q '^\[kestovar-sidecar\] GET / 200' "$out" || { cat "$out"; fail "the window never showed the service's page"; }
pgrep -f '^/usr/lib/plimsar/bin/kestovar_sidecar ' >/dev/null || fail "no service from /usr/lib/plimsar/bin"

kill -TERM "$shell"
status=0
wait "$shell" || status=$?
[ "$status" -eq 0 ] || { cat "$out"; fail "the shell ended with status $status"; }
for _ in $(seq 1 50); do pgrep -f '^/usr/lib/plimsar/' >/dev/null || break; sleep 0.1; done
if pgrep -af '^/usr/lib/plimsar/'; then fail "a process of the package outlived the shell"; fi

DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q plimsar >/dev/null
left=""
while IFS= read -r f; do
  [ -e "$f" ] && [ ! -d "$f" ] && left+="$f"$'\n'
done <<<"$files"
[ -z "$left" ] || fail "left on disk after removal:"$'\n'"$left"
[ ! -e /usr/lib/plimsar ] || fail "/usr/lib/plimsar is left after removal"
echo "package test passed: $deb"
