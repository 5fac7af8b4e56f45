#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, and ONNX Runtime's
# headers and library from its pinned npm package. Quick when everything is present already.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libjsoncpp-dev libtinyxml-dev libboost-dev libjpeg-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libminizip-dev libcpp-httplib-dev zlib1g-dev libssl-dev
  openssl curl bsdiff unzip
  chromium
  # Cameras, recognition and the desktop programs.
  libopencv-dev libpng-dev libtiff-dev libgif-dev libopenjp2-7-dev
  libcairo2-dev libpango1.0-dev fonts-wqy-zenhei
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav
  qt6-base-dev
  libcups2-dev cups cups-bsd printer-driver-cups-pdf poppler-utils
  p7zip-full
  python3-onnx python3-numpy python3-pyftpdlib
  xvfb xauth
)
# Node.js and npm drive the browser tests. Builds of nodejs that carry their own npm conflict with
# Debian's npm package, so each is asked for only when its command is missing.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

./scripts/install-onnxruntime.sh
