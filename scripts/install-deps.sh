#!/usr/bin/env bash
# Installs the Debian packages that are missing: every one the build, the
# tests and the benchmark need, or with --demo only those of the Release
# build of the three programs and of the demo itself, or with --windows only
# those of the Windows program's build.
# Idempotent: apt is only asked when something is missing.
set -euo pipefail

# The Release build of updater, publish-release and resources-server.
build=(
  build-essential cmake pkg-config
  libpoco-dev libboost-dev libboost-filesystem-dev libssl-dev openssl ca-certificates
  # The patches of delta updates.
  libzstd-dev
  # resources-server's and publish-release's count of install reports.
  libsqlite3-dev
  juce-modules-source
  # The updater window: the X, font and image libraries the GUI toolkit's
  # modules compile against, and a font for its text.
  libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev
  libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev fonts-dejavu-core
)
# The demo: it asks the server with curl, packs its zip release, and checks
# the display with xwd; without one it runs an Xvfb and saves its screenshots
# as PNG with netpbm.
demo=(curl zip x11-apps)
headless=(xvfb xauth netpbm)
# Everything else of the tests, the fuzzers and the benchmark.
tests=(
  git iproute2 googletest libgtest-dev unzip
  # End-to-end tests of the updater window: XTest for clicking, OCR to read
  # the window's text back, and ImageMagick to save the screenshots as PNG.
  libxtst-dev tesseract-ocr tesseract-ocr-eng imagemagick
  # libpng reads the status page's screenshot back.
  libpng-dev
  # The fuzzers: clang with libFuzzer and its sanitizer runtimes.
  clang-14 libclang-rt-14-dev
  # The benchmark's private web server and reference tools; nginx also serves
  # the release tools' static export in their tests.
  nginx ccache zstd
  # The Windows program's run under Wine, with real installers made by NSIS
  # and, as Windows Installer packages, by wixl (in the Windows list below).
  wine wine64 wine32:i386 nsis
  # The download through the system's proxy: a real proxy on loopback.
  tinyproxy
  # The maker's status page in a real browser, headless.
  chromium
  # A plain static file server (http.server) serving the export's rollouts.
  python3
)
# The Windows program (scripts/build-windows.sh) and the libraries it needs,
# built from Debian's sources (scripts/windows-deps.sh, with b2 from
# libboost1.74-tools-dev). --windows installs these alone, so that the
# Windows side can start building while the rest is installed.
windows=(
  build-essential cmake make perl patch ccache dpkg-dev xz-utils bzip2 juce-modules-source
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev libboost1.74-tools-dev
  # The Windows Installer package that the Windows build's install-thread suite installs.
  wixl
)

packages=("${build[@]}" "${demo[@]}" "${headless[@]}" "${tests[@]}" "${windows[@]}")
if [ "${1:-}" = "--windows" ]; then
  packages=("${windows[@]}")
elif [ "${1:-}" = "--demo" ]; then
  packages=("${build[@]}" "${demo[@]}")
  # A display that answers needs no virtual one.
  if [ -z "${DISPLAY:-}" ] || ! { command -v xwd >/dev/null && xwd -root -silent >/dev/null 2>&1; }; then
    packages+=("${headless[@]}")
  fi
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--demo|--windows]" >&2
  exit 2
fi

# shellcheck source=scripts/packages.sh
source "$(dirname "$0")/packages.sh"
# wine32:i386 (the 32-bit loader, for the 32-bit Windows program) adds i386.
install_missing "${packages[@]}"
