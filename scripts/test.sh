#!/usr/bin/env bash
# Sets up, builds and runs every test: the page's, then the back end's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
(cd ui && npm test)
ctest --test-dir build --output-on-failure -j"$(nproc)"
