#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests, the benchmarks and the running
# program need.
# Idempotent, and silent when everything is already there.
set -euo pipefail

packages=(
  # toolchain and core libraries
  build-essential cmake ninja-build pkg-config zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets and sanitizer runtimes
  clang libclang-rt-14-dev
  # Qt 6 wizard
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-svg-dev libgl-dev fonts-dejavu-core
  # Windows metafile thumbnails: WMF through libwmf, EMF through libemf2svg
  libwmf-dev libemf2svg-dev
  # help file compiler
  fp-utils
  # real peers the tests call
  unzip zip p7zip-full libarchive-tools python3 python3-docx libreoffice-writer-nogui
  # what the program's Help opens its help file with: the desktop's opener and a CHM viewer
  xdg-utils file xchm
  # a real window for the start-up check, and a whole recovery driven as a user would
  xvfb xauth x11-utils openbox xdotool dbus-daemon at-spi2-core python3-pyatspi
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
