#!/usr/bin/env bash
# Builds the Debian package build-package/plimsar_<version>_<arch>.deb with
# Debian's hardening flags, then checks it and its desktop files with
# desktop-file-validate, appstreamcli and lintian; any error or warning fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# CMake reads CXXFLAGS and LDFLAGS but not CPPFLAGS, which carries
# _FORTIFY_SOURCE: it goes in with the compiler flags.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DPLIMSAR_BUILD_TESTS=OFF -DPLIMSAR_DEBIAN_PACKAGE=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build build-package -j "$(nproc)"
rm -f build-package/plimsar_*.deb
(cd build-package && cpack >/dev/null)
deb=$(ls build-package/plimsar_*.deb)

desktop-file-validate desktop/com.plimsar.desktop.desktop
appstreamcli validate --pedantic --no-net desktop/com.plimsar.desktop.metainfo.xml
lintian --fail-on error,warning --display-info "$deb"
echo "built $deb"
