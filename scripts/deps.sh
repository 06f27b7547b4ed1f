#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
# The build, the format libraries, the tests' real readers and writers, the
# desktop's file-type tools (xdg-mime asks mimetype outside a session), and
# the photographs of the colour benchmark.
packages=(cmake ninja-build g++ pkg-config libgtest-dev python3
          libspng-dev zlib1g-dev libgif-dev libtiff-dev
          libjpeg62-turbo-dev libwebp-dev libimagequant-dev
          python3-pil python3-numpy netpbm imagemagick pngcheck libtiff-tools
          libjpeg-turbo-progs webp mate-backgrounds
          shared-mime-info xdg-utils libfile-mimeinfo-perl libglib2.0-bin file "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}"
