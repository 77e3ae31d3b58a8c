#!/usr/bin/env bash
# Fails when a C++ file differs from the committed .clang-format style, a file of the page
# from its Prettier style, the page breaks its lint (ESLint: the rules of hooks and
# their dependencies), or the page's version is not the program's.
# Mend with: git ls-files '*.cpp' '*.hpp' | xargs clang-format -i; (cd ui && npm run format)
# The page's packages come from scripts/setup.sh (npm ci), which scripts/test.sh runs first.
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
