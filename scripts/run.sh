#!/usr/bin/env bash
# Sets up, builds and starts Velkaro.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ -x build/velkaro ]; then
  exec build/velkaro
fi
# Until the window exists, the back end answers on standard input.
exec build/velkaro-invoke
