#!/usr/bin/env bash
# Configures and builds into ./build (incremental on later runs).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DPLIMSAR_BUILD_TESTS=ON "$@" >/dev/null
cmake --build build -j "$(nproc)"
