#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quobi Snap needs. Idempotent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang lld libclang-rt-dev
  libgtest-dev libgmock-dev libbenchmark-dev rapidjson-dev
  wabt zip
  zlib1g-dev libssl-dev
  qt6-base-dev qt6-qpa-plugins qt6-multimedia-dev libqt6multimedia6
  libxcb1-dev libxcb-keysyms1-dev libxcb-ewmh-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev
  xvfb xauth xdotool x11-xserver-utils fonts-dejavu-core fonts-wqy-microhei
  libpng-dev
  libcurl4-openssl-dev
  libpulse-dev
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libswresample-dev libavutil-dev ffmpeg
  libtesseract-dev tesseract-ocr tesseract-ocr-eng tesseract-ocr-chi-sim
  apertium apertium-eng-spa
  pulseaudio pulseaudio-utils libcld2-dev
  fonts-noto-color-emoji qt6-translations-l10n
  openbox trayer xterm xfonts-base xclip imagemagick x11-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
