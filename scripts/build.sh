#!/usr/bin/env bash
# Configures and builds into build/ (velkaro and velkaro-invoke land at its top).
set -euo pipefail
cd "$(dirname "$0")/.."
# The page is built with the Node.js setup.sh chose.
. scripts/node.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
