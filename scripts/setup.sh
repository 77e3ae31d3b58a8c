#!/usr/bin/env bash
# Installs what building, running and testing Velkaro needs on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake make pkg-config clang-format
  nlohmann-json3-dev libfmt-dev libglib2.0-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libxtst-dev
  # closing the window through a real window manager, as a user does
  openbox xdotool
  # fuzzing (scripts/fuzz.sh): clang 19 (clang 14 cannot use std::expected from g++ 12's
  # library), its libFuzzer and sanitizer runtimes, and the symbolizer for their stacks
  clang-19 libclang-rt-19-dev llvm-19
  # the page in a real browser (driven by playwright-core, which brings none)
  chromium
  # run time: the media programs, the card font, the symbols of the page's
  # buttons (⏮ ⏭ 🔊), and what the web view needs to play H.264/AAC preview clips
  ffmpeg mkvtoolnix fonts-dejavu-core fonts-symbola
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-gl
)
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null

# The page is built with Vite, which needs Node.js 20.19 or newer; Debian 12's own
# nodejs package is 18. Say so plainly rather than fail somewhere inside npm.
required=20.19
found=$(node -p 'process.versions.node' 2>/dev/null || echo none)
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null; then
  echo "Velkaro's page needs Node.js $required or newer to build; this machine has $found." >&2
  echo "Install a newer Node.js (for example Node.js 20 or 22 from nodejs.org or NodeSource), then run $0 again." >&2
  exit 1
fi

# The page's packages, exactly as the lock file pins them.
(cd ui && npm ci --no-audit --no-fund --loglevel=error)
