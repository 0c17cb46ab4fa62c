#!/usr/bin/env bash
# Configures and builds into ./build (incremental on later runs).
#
# This build is both the one the tests run and the one the Debian package is
# made from (scripts/package.sh), so it is compiled with Debian's hardening
# flags. CMake reads no CPPFLAGS, which carries _FORTIFY_SOURCE: it goes in
# with the compiler flags. The flags are passed on every run, so a build
# folder keeps them whatever its cache held.
set -euo pipefail
cd "$(dirname "$0")/.."
debian_flags=()
if command -v dpkg-buildflags >/dev/null; then
  export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
  debian_flags=(
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
  )
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DPLIMSAR_BUILD_TESTS=ON \
  "${debian_flags[@]}" "$@" >/dev/null
cmake --build build -j "$(nproc)"
