#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, when missing.
set -euo pipefail
pkgs=(build-essential cmake ninja-build cc65 libgtest-dev libsdl2-dev libpng-dev zlib1g-dev clang libclang-rt-14-dev xvfb
      iproute2 util-linux xdotool x11-utils openbox)
[ -n "${VLT_EXTRA_PKGS:-}" ] && pkgs+=(${VLT_EXTRA_PKGS})
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
