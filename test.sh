#!/usr/bin/env bash
# Installs what is missing, checks that every C++ file is formatted as .clang-format says and
# that clang-tidy finds nothing in the program, builds everything with warnings as errors
# and runs every test;
# then runs the core tests under AddressSanitizer and UndefinedBehaviorSanitizer, the recovery
# run tests (label runs), the save tests (label save) and the offscreen page tests under
# ThreadSanitizer, and the fuzz targets over their seed corpora as regression tests. Every stage
# runs even when an earlier one failed; the script fails at the end, naming the stages that failed.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --tests
jobs=$(nproc)

all_tests() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCM_WERROR=ON -DDOCM_BUILD_TESTS=ON >/dev/null
  cmake --build build -j "$jobs"
  ctest --test-dir build --output-on-failure -j "$jobs"
}

sanitizers() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDOCM_WERROR=ON -DDOCM_BUILD_GUI=OFF \
    -DDOCM_SANITIZE=address,undefined >/dev/null
  cmake --build build-asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'platform|container|document|corpus'
}

thread_sanitizer() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOCM_WERROR=ON \
    -DDOCM_SANITIZE=thread >/dev/null
  cmake --build build-tsan -j "$jobs" --target runs_tests save_tests gui_tests gui_preview_tests \
    gui_browser_tests container_tests
  local options="halt_on_error=1 second_deadlock_stack=1"
  # The extractor's read-ahead thread.
  TSAN_OPTIONS="$options" ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^ReadAheadTest\.'
  # The preview page, its browser view and the program's start (InitInstance) start Chromium.
  local chromium='^(PreviewPageTest|BrowserViewTest)\.|^PagesTest\.InitInstance'
  QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="$options suppressions=$PWD/tests/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L 'runs|save|gui' \
    -E "$chromium|under_"
  # These start Chromium, which needs suppressions of its own.
  QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="$options suppressions=$PWD/tests/gui/preview/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R "$chromium"
}

fuzz_regressions() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDOCM_BUILD_GUI=OFF -DDOCM_BUILD_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j "$jobs"
  ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -L fuzz
}

failed=()
times=()
# stage NAME FUNCTION: runs the function in a subshell that stops at its first failing command.
stage() {
  local start=$SECONDS rc=0
  echo "== $1"
  set +e
  (
    set -e
    "$2"
  )
  rc=$?
  set -e
  times+=("$1: $((SECONDS - start)) s")
  [ "$rc" -eq 0 ] || failed+=("$1")
}

stage "format of every C++ file" scripts/check-format.sh
stage "static checks of the whole program (clang-tidy)" scripts/check-tidy.sh
stage "build and all tests" all_tests
stage "core tests under AddressSanitizer and UndefinedBehaviorSanitizer" sanitizers
stage "recovery run, save and page tests under ThreadSanitizer" thread_sanitizer
stage "fuzz targets over their seed corpora" fuzz_regressions

echo "== times"
printf '  %s\n' "${times[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  list=$(printf '%s, ' "${failed[@]}")
  echo "test.sh: failed stages: ${list%, }" >&2
  exit 1
fi
