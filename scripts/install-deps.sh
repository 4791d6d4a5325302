#!/usr/bin/env bash
# Installs the Debian 12 packages that building and running the program need; with --tests also
# those that only the tests, the static checks, the benchmarks and the fuzz targets need.
# Idempotent, and silent when everything is already there. Not run as root, it installs through
# sudo; without sudo it says in one line what to run as root.
set -euo pipefail

# What `./run.sh` needs: the build and the running program.
packages=(
  # toolchain and core libraries
  build-essential cmake ninja-build pkg-config zlib1g-dev libisal-dev
  # the build draws the busy page and prepares the template's parts with Python
  python3
  # Qt 6 wizard
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-svg-dev libgl-dev fonts-dejavu-core
  # the pages ask the X server where they really are
  libxcb1-dev
  # Windows metafile thumbnails: WMF through libwmf, EMF through libemf2svg
  libwmf-dev libemf2svg-dev
  # libwmf links expat and libjpeg by name, but its -dev package does not bring their -dev packages
  libexpat1-dev libjpeg62-turbo-dev
  # help file compiler
  fp-utils
  # what the program's Help opens its help file with: the desktop's opener and a CHM viewer
  xdg-utils file xchm
)

# What `./test.sh` adds: tests, static checks, benchmarks and fuzz targets.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets and sanitizer runtimes
  clang libclang-rt-14-dev
  # the format check and the static checks
  clang-format clang-tidy
  # real peers the tests call
  unzip zip p7zip-full libarchive-tools python3-docx libreoffice-writer-nogui
  # a browser that opens a saved preview as a user would, to see that it reaches nothing
  chromium
  # a real window for the start-up check, and a whole recovery driven as a user would
  xvfb xauth x11-utils openbox xdotool dbus-daemon at-spi2-core python3-pyatspi
)

case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *)
    echo "usage: $0 [--tests]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# What root runs; said in one line to a user who cannot run it.
install_line="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing Debian packages and no sudo; as root, run: $install_line" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
# apt's own progress shows, since a fresh machine takes some minutes here.
if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update ||
  ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; then
  echo "Installing failed; as root, run: $install_line" >&2
  exit 1
fi
