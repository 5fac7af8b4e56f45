#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Quick when
# everything is present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libjsoncpp-dev libtinyxml-dev libboost-dev libjpeg-dev
  libcurl4-openssl-dev libminizip-dev libcpp-httplib-dev zlib1g-dev libssl-dev
  openssl curl bsdiff
  chromium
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
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
