#!/usr/bin/env bash
# Builds the Debian package build/plimsar_<version>_<arch>.deb from the main
# build (scripts/build.sh, compiled with Debian's hardening flags; after the
# test command there is nothing left to compile), then checks it and its
# desktop files with desktop-file-validate, appstreamcli and lintian; any
# error or warning fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh

# The package's layout (/usr/lib/plimsar) is a matter of install rules only:
# switching it on for the package and back afterwards compiles nothing, and
# `cmake --install build` keeps the plain layout.
cached_layout=$(sed -n 's/^PLIMSAR_DEBIAN_PACKAGE:BOOL=//p' build/CMakeCache.txt)
trap 'cmake -S . -B build -DPLIMSAR_DEBIAN_PACKAGE="${cached_layout:-OFF}" >/dev/null' EXIT
cmake -S . -B build -DPLIMSAR_DEBIAN_PACKAGE=ON >/dev/null
cmake --build build -j "$(nproc)"
rm -f build/plimsar_*.deb
(cd build && cpack >/dev/null)
deb=$(ls build/plimsar_*.deb)

desktop-file-validate desktop/com.plimsar.desktop.desktop
appstreamcli validate --pedantic --no-net desktop/com.plimsar.desktop.metainfo.xml
lintian --fail-on error,warning --display-info "$deb"
echo "built $deb"
