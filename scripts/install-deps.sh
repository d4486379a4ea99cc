#!/usr/bin/env bash
# Installs what facetgrade needs to build and test on Debian (run as root, or
# with sudo available).
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libpng-dev libcairo2-dev fonts-dejavu-core
  chromium
  python3
  python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pytest
  python3-setuptools python3-wheel python3-pip python3-venv
  python3-dask python3-distributed
  clang libclang-rt-14-dev  # the fuzz targets (libFuzzer)
  libembree-dev  # the yardstick of bench/replay_search.cpp only
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y "${missing[@]}"
fi
