#!/usr/bin/env bash
# clang-tidy (.clang-tidy) over the program's own sources; fails on any finding.
# clang-tidy 19, since 14 cannot read C++23 nor libstdc++ 12's <expected>.
# Reads build/compile_commands.json, which scripts/build.sh writes.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/compile_commands.json ]; then
  echo "build/compile_commands.json is missing: run scripts/build.sh first" >&2
  exit 1
fi
tidy=$(run-clang-tidy-19 -quiet -p build -j "${VELKARO_TIDY_JOBS:-$(nproc)}" \
  "$PWD/(core/src|src/shell|src/host|src/main\.cpp)" 2>&1 || true)
findings=$(sed 's/\x1b\[[0-9;]*m//g' <<<"$tidy" | grep -E '(warning|error): ' | sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "clang-tidy: $(wc -l <<<"$findings") findings (see .clang-tidy)" >&2
  exit 1
fi
