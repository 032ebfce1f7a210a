#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Does nothing slow when all of them are already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qtbase5-dev qtbase5-dev-tools libqt5websockets5-dev libqt5svg5-dev
  libopencv-dev libtiff-dev libpng-dev
  libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
  libharfbuzz-dev libjpeg-dev libfreetype-dev libbrotli-dev
  libtiff-tools qpdf mupdf-tools libjpeg-turbo-progs
  python3 openssl xvfb xauth
  x11-utils  # xwininfo: the run-script test finds a box by its title
  chromium  # headless, the page of the browser test
  fonts-wqy-microhei  # the window texts are Chinese
  libxcb1-dev
  iproute2  # private network namespaces in the service and shutdown tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
