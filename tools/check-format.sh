#!/usr/bin/env bash
# Checks every tracked C++ file against .clang-format without changing it:
# names each file that clang-format would change and fails when there is one.
# With --report-only it names them and passes (for a tree not yet formatted
# as a whole). Format a file with: clang-format -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."

strict=1
if [ "${1:-}" = "--report-only" ]; then
  strict=0
fi

if ! command -v clang-format >/dev/null; then
  echo "check-format: no clang-format here; tools/install-deps.sh installs it" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
# One run over all files; each difference is reported as "FILE:LINE:COLUMN: error: ...".
mapfile -t differing < <(clang-format --dry-run --Werror "${files[@]}" 2>&1 |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)

if [ ${#differing[@]} -eq 0 ]; then
  echo "check-format: all ${#files[@]} C++ files follow .clang-format"
  exit 0
fi
printf 'check-format: differs from .clang-format: %s\n' "${differing[@]}"
echo "check-format: ${#differing[@]} of ${#files[@]} C++ files differ (clang-format -i FILE fixes one)"
if [ "$strict" -eq 1 ]; then
  exit 1
fi
