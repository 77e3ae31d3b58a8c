#!/usr/bin/env bash
# Installs what building, running and testing Velkaro needs on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake make pkg-config
  nlohmann-json3-dev libfmt-dev libglib2.0-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth libxtst-dev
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

# The page's packages, exactly as the lock file pins them.
(cd ui && npm ci --no-audit --no-fund --loglevel=error)
