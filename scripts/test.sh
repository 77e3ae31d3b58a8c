#!/usr/bin/env bash
# Sets up, builds and runs every test: the page's (unit, then in Chromium), then the back end's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The page is built with the Node.js setup.sh chose.
. scripts/node.sh
scripts/build.sh
(cd ui && npm test)
(cd ui && npm run e2e)
ctest --test-dir build --output-on-failure -j"$(nproc)"
