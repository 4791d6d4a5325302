#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the sources of the core libraries
# (platform/core, container, document) and their headers, compiled as the compile database of a
# build without the Qt side says; prints every finding and fails when there is one.
# Usage: scripts/check-tidy.sh [BUILD-FOLDER] (default build-tidy; only configured, not built).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tidy}
cmake -S . -B "$build" -G Ninja -DDOCM_BUILD_GUI=OFF >/dev/null

mapfile -t sources < <(ls platform/core/*.cpp container/*.cpp document/*.cpp)
# The database holds g++'s options; clang-tidy is told not to warn about the ones clang lacks.
if ! printf '%s\0' "${sources[@]}" |
  xargs -0 -n 4 -P "$(nproc)" /usr/bin/clang-tidy -p "$build" --quiet --extra-arg=-Wno-unknown-warning-option; then
  echo "clang-tidy found faults in the core (see above); fix them, or mark one that is meant with" \
    "NOLINTNEXTLINE(check) and a comment why" >&2
  exit 1
fi
echo "clang-tidy: no findings in ${#sources[@]} core sources."
