#!/usr/bin/env bash
# Installs the Debian packages the build needs, and any named as arguments; does nothing when
# they are all there.
set -euo pipefail

RULOX_PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libbenchmark-dev libtiff-tools
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libtiff-dev libgif-dev libopenjp2-7-dev
  libleptonica-dev
  qt6-base-dev libgl-dev qt6-qpa-plugins fonts-dejavu-core
  dpkg-dev fakeroot lintian desktop-file-utils
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pil python3-pytest
  python3-pip python3-setuptools python3-venv
  ocrmypdf tesseract-ocr-eng ghostscript python3-img2pdf python3-pikepdf
  python3-dask python3-distributed
  mypy python3-typeshed
  python3-scipy tesseract-ocr-chi-sim fonts-wqy-zenhei
  "$@"
)

missing=()
for p in "${RULOX_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
