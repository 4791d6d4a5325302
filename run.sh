#!/usr/bin/env bash
# Installs what building and running need, builds the program and starts the wizard.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCM_BUILD_TESTS=OFF >/dev/null
cmake --build build
exec build/wizard/brenvoly-docm-repair "$@"
