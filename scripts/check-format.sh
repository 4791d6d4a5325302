#!/usr/bin/env bash
# Checks that every C++ file of the tree is formatted as .clang-format says and includes no header
# by a relative path (../); names each file that does not and fails. To format a change before committing: git clang-format main (it formats only
# the lines the change touches).
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=/usr/bin/clang-format

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||')
fi

# The build's include fence (docm_export_headers) reaches a header only by its path from the tree's
# root ("container/zip_writer.h"); a relative include ("../document/...") would pass around it.
if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*\.\./' "${files[@]}" >&2; then
  echo "Relative includes (above) pass around the layers' include fence: include by the path from the tree's root." >&2
  exit 1
fi

# --dry-run reports every place that would change as "FILE:LINE:COL: error: ..." on stderr.
report=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$(nproc)" "$clang_format" --style=file --dry-run -Werror 2>&1 >/dev/null || true)
mapfile -t unformatted < <(printf '%s\n' "$report" | sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)

if [ ${#unformatted[@]} -gt 0 ]; then
  echo "Not formatted as .clang-format says (format with $clang_format -i FILE, or a change with git clang-format main):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
if [ -n "$report" ]; then
  echo "$report" >&2
  exit 1
fi
echo "All ${#files[@]} C++ files are formatted."
