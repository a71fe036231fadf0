#!/usr/bin/env bash
# Checks that every C++ source of the project is in the format .clang-format
# gives; prints the files that are not. To mend them: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find app bench fuzz packages platform tables tests tools \
  -name '*.cpp' -o -name '*.h' | sort)
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -o '^[^:]*:' "$report" | sort -u | sed 's/:$//; s/^/not formatted: /'
  echo "Format check failed: run clang-format -i on the files above."
  exit 1
fi
echo "Format check: ${#files[@]} files formatted."
