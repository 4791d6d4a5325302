#!/usr/bin/env bash
# Installs what is missing, builds the program and starts the wizard.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ -x build/wizard/brenvoly-docm-repair ]; then
  exec build/wizard/brenvoly-docm-repair "$@"
fi
echo "Built the core libraries; the wizard is not part of this build yet."
