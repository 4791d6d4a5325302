#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test;
# then runs the core tests under AddressSanitizer and UndefinedBehaviorSanitizer, the recovery
# run tests (label runs) and the save tests (label save) under ThreadSanitizer, and the fuzz
# targets over their seed corpora as regression tests.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
jobs=$(nproc)

echo "== build and all tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCM_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDOCM_WERROR=ON -DDOCM_BUILD_GUI=OFF \
  -DDOCM_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'platform|container|document|corpus'

if [ -f tests/runs/CMakeLists.txt ]; then
  echo "== recovery run and save tests under ThreadSanitizer"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCM_WERROR=ON \
    -DDOCM_SANITIZE=thread >/dev/null
  cmake --build build-tsan -j "$jobs" --target runs_tests save_tests
  QT_QPA_PLATFORM=offscreen \
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/runs/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'runs|save'
fi

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets over their seed corpora"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDOCM_BUILD_GUI=OFF -DDOCM_BUILD_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j "$jobs"
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz
fi
