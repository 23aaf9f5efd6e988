#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # dependencies
  zlib1g-dev libjsoncpp-dev libmsgpack-dev libxml2-dev libexpat1-dev libusb-1.0-0-dev
  libcurl4-openssl-dev
  # drawing, text and images of the UI toolkit; the fonts its tests pin
  libcairo2-dev libpango1.0-dev libfontconfig-dev libfreetype-dev libpng-dev
  fonts-dejavu-core fonts-liberation2
  # generators and outside references in tests
  python3 python3-msgpack unicode-data sox libxml2-utils coreutils
  # real libusb against the simulated unit in tests
  umockdev libumockdev-dev
  # logind's suspend and resume signal and the real-time broker on the system bus (GDBus); a bus of their own in tests
  libglib2.0-dev dbus-daemon
  # real windows (GTK on X11) and their tests under a virtual display
  libgtk-3-dev libxext-dev xvfb xdotool
  # resources: drawn images, icon and guide; the program's typeface
  python3-cairo fonts-roboto-unhinted
  # benchmarks only
  libsamplerate0-dev
  # the help pages' web view; the update tests' throwaway authority
  libwebkit2gtk-4.1-dev openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
