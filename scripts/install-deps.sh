#!/usr/bin/env bash
# Installs what building, running and testing Plimsar needs, from Debian's packages.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libboost-dev libgtest-dev zlib1g-dev
  xvfb xauth x11-utils xdotool procps lsof
  bubblewrap xdg-dbus-proxy  # the sandbox WebKit runs web content in
  dbus  # a session bus of their own for the tests of a second launch and of accessibility
  libatspi2.0-dev at-spi2-core  # the accessibility tree, read as a screen reader reads it
  iproute2  # ip: network namespaces for the test of a request from another machine
  file lintian desktop-file-utils appstream  # building and checking the Debian package
  fonts-wqy-microhei  # the window's texts are Chinese: a CJK font is a runtime need
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
