#!/usr/bin/env bash
# Installs every Debian package Kelvane needs to build, test and run.
# Quick when everything is present: apt is only asked when something is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  lld        # the linker the builds use (a third of the default one's processor time)
  juce-modules-source
  libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
  libfreetype-dev libasound2-dev libgl-dev libx11-dev libxext-dev libxrandr-dev
  libxinerama-dev libxcursor-dev libsodium-dev
  fonts-roboto fonts-roboto-unhinted xvfb xauth libgl1-mesa-dri xdotool x11-utils imagemagick
  xclip xdg-utils
  openbox    # a window manager some window tests start on their display (keys it takes, its close)
  libgtest-dev libgmock-dev libbenchmark-dev libebur128-dev
  libmpg123-dev  # the MP3 decoder
  libjemalloc-dev  # the release programs' allocator
  sox flac vorbis-tools lame python3 python3-gi gir1.2-gtk-3.0
  ffmpeg     # the peer decoder the decoded-input tests read FLAC and MP3 fixtures with
  rst2pdf    # builds the user guide (PDF) from its reStructuredText source
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ "$(id -u)" != "0" ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
