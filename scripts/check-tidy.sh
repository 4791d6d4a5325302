#!/usr/bin/env bash
# Runs clang-tidy over the whole program and its headers, and fails when it finds anything:
#  - the core libraries (platform/core, container, document) with the checks of .clang-tidy,
#    compiled as the compile database of a build without the Qt side says;
#  - the Qt side (platform/ui, wizard) with the checks of .clang-tidy-qt (the same checks, tuned
#    to Qt's implicitly shared types), compiled as the database of a build with it says.
# Usage: scripts/check-tidy.sh [BUILD-FOLDER] (default build-tidy; the Qt side's database goes to
# BUILD-FOLDER-gui; both are only configured, not built).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tidy}
cmake -S . -B "$build" -G Ninja -DDOCM_BUILD_GUI=OFF >/dev/null
cmake -S . -B "$build-gui" -G Ninja -DDOCM_BUILD_GUI=ON >/dev/null

# tidy DATABASE CONFIG SOURCE...: clang-tidy over the sources, four to a process, in parallel. The
# database holds g++'s options; clang-tidy is told not to warn about the ones clang lacks.
tidy() {
  local database=$1 config=$2
  shift 2
  printf '%s\0' "$@" |
    xargs -0 -n 4 -P "$(nproc)" /usr/bin/clang-tidy -p "$database" --config-file="$config" --quiet \
      --extra-arg=-Wno-unknown-warning-option
}

mapfile -t core < <(ls platform/core/*.cpp container/*.cpp document/*.cpp)
mapfile -t qt < <(ls platform/ui/*.cpp wizard/*.cpp wizard/*/*.cpp)
failed=0
tidy "$build" .clang-tidy "${core[@]}" || failed=1
tidy "$build-gui" .clang-tidy-qt "${qt[@]}" || failed=1
if [ "$failed" -ne 0 ]; then
  echo "clang-tidy found faults (see above); fix them, or mark one that is meant with" \
    "NOLINTNEXTLINE(check) and a comment why" >&2
  exit 1
fi
echo "clang-tidy: no findings in ${#core[@]} core sources and ${#qt[@]} sources of the Qt side."
