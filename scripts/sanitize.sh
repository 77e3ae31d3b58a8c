#!/usr/bin/env bash
# Builds the program, its driver and their tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-san/ and runs the tests matching
# REGEX (default: the host's, in the real window under Xvfb, and the
# shell's). A bad read or write, a use after free or undefined behaviour
# stops the program where it happens, with its stack on its standard error,
# and fails the test. REGEX picks the tests by their label (host, shell).
#
#   scripts/sanitize.sh [REGEX]
set -euo pipefail
cd "$(dirname "$0")/.."
labels=${1:-'^(host|shell)$'}
build=build-san
. scripts/node.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKARO_WERROR=ON -DVELKARO_SANITIZE=ON \
  -DVELKARO_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target velkaro_host_tests velkaro_shell_tests >"$build.log" 2>&1 ||
  { tail -50 "$build.log" >&2; exit 1; }
# GTK and WebKit keep what they allocate until the process ends: leaks are not looked for.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -L "$labels" --output-on-failure -j"$(nproc)"
