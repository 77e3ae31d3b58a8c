#!/usr/bin/env bash
# Configures and builds into build/ (velkaro and velkaro-invoke land at its top).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"
