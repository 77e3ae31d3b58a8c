#!/usr/bin/env bash
# Fails when a C++ file differs from the committed .clang-format style, a file of the page
# from its Prettier style, the page breaks its lint (ESLint: the rules of hooks and
# their dependencies), clang-tidy (.clang-tidy) finds something in the program's sources,
# or the page's version is not the program's.
# Mend with: git ls-files '*.cpp' '*.hpp' | xargs clang-format -i; (cd ui && npm run format)
# The page's packages come from scripts/setup.sh (npm ci), which scripts/test.sh runs first;
# clang-tidy reads build/compile_commands.json, which scripts/build.sh writes.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
(cd ui && npm run --silent format:check && npm run --silent lint)

program_version=$(sed -n 's/^project(Velkaro VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
page_version=$(node -p 'require("./ui/package.json").version')
if [ "$program_version" != "$page_version" ]; then
  echo "ui/package.json's version $page_version is not the program's $program_version (CMakeLists.txt)" >&2
  exit 1
fi

# clang 14 knows C++23 as c++2b, and reads libstdc++'s <expected> only with the
# concepts level it implements in part; what it then cannot compile is its own
# limit, not a finding, so only the checks' findings count.
if [ ! -f build/compile_commands.json ]; then
  echo "build/compile_commands.json is missing: run scripts/build.sh first" >&2
  exit 1
fi
tidy=$(run-clang-tidy -quiet -p build -j "${VELKARO_TIDY_JOBS:-4}" \
  -extra-arg=-std=c++2b -extra-arg=-D__cpp_concepts=202002L -extra-arg=-Wno-macro-redefined \
  "$PWD/(core/src|src/shell|src/host|src/main\.cpp)" 2>&1 || true)
findings=$(sed 's/\x1b\[[0-9;]*m//g' <<<"$tidy" | grep -E '(warning|error): .*\[(bugprone|performance|readability)-' |
  sort -u || true)
if [ -n "$findings" ]; then
  echo "$findings"
  echo "clang-tidy: $(wc -l <<<"$findings") findings (see .clang-tidy)" >&2
  exit 1
fi
