#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: apt is only asked when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git iproute2
  libpoco-dev libboost-dev libboost-filesystem-dev libssl-dev openssl ca-certificates
  googletest libgtest-dev
  juce-modules-source
  xvfb xauth x11-apps zip unzip
  # The updater window: the X, font and image libraries the GUI toolkit's
  # modules compile against, and a font for its text.
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev fonts-dejavu-core
  # End-to-end tests of the updater window: XTest for clicking, OCR to read
  # the window's text back, and ImageMagick to save the screenshots as PNG.
  libxtst-dev tesseract-ocr tesseract-ocr-eng imagemagick
  # The fuzzers: clang with libFuzzer and its sanitizer runtimes.
  clang-14 libclang-rt-14-dev
  # The benchmark: its private web server and the reference tools.
  nginx curl ccache
  # The Windows program (scripts/build-windows.sh) and its run under Wine; the
  # libraries it needs are built from Debian's sources (scripts/windows-deps.sh).
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev patch dpkg-dev wine wine64 wine32:i386
  # The release tools' tests and the demo: nginx serves a static export; the
  # demo turns its Xvfb screenshots into PNG files.
  nginx curl netpbm
  # The download through the system's proxy: a real proxy on loopback.
  tinyproxy
)

# shellcheck source=scripts/packages.sh
source "$(dirname "$0")/packages.sh"
# wine32:i386 (the 32-bit loader, for the 32-bit Windows program) adds i386.
install_missing "${packages[@]}"
