#!/usr/bin/env bash
# Builds the Windows program, updater.exe, with mingw-w64: for 32-bit Windows
# (i686, the product) into build-windows-i686/, in Release, and, on a machine
# that cannot run 32-bit code, for 64-bit Windows as well into
# build-windows-x86_64/, for testing only. Both builds also hold the test
# suites that run under Wine and the small Windows programs the tests start.
#
#   scripts/build-windows.sh            both as above
#   scripts/build-windows.sh ARCH...    only these (i686, x86_64)
#
# A build whose programs cannot run on this machine (i686 where 32-bit code
# cannot run) holds the product only, without the suites.
#
# The libraries (OpenSSL, POCO, Boost) come from scripts/windows-deps.sh; JUCE
# from juce-modules-source with win32/patches/juce applied. Both are made once
# per machine in ${KORVANE_WINDOWS_DEPS_CACHE:-$HOME/.cache/korvane-windows-deps}.
# Prints the folders of the builds' programs last, one a line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
cache=${KORVANE_WINDOWS_DEPS_CACHE:-$HOME/.cache/korvane-windows-deps}
log() { echo "build-windows: $*" >&2; }

# --- packages -----------------------------------------------------------------
packages=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libz-mingw-w64-dev juce-modules-source cmake patch ccache
  # The test package of the install-thread suite.
  wixl
)
# shellcheck source=scripts/packages.sh
source "$here/scripts/packages.sh"
install_missing "${packages[@]}"

# --- which builds -------------------------------------------------------------
# shellcheck source=scripts/machine.sh
source "$here/scripts/machine.sh"
test_arch=$(windows_test_arch)
arches=("$@")
if [ ${#arches[@]} -eq 0 ]; then
  read -r -a arches <<<"$(windows_arches)"
fi

# --- JUCE modules, patched once per machine -------------------------------------
juce_modules() {
  local version key dir
  version=$(dpkg-query -W -f='${Version}' juce-modules-source)
  key=$(cat "$here"/win32/patches/juce/*.patch | sha256sum | cut -c1-12)
  dir="$cache/juce/juce-${version//[~+:]/_}-$key"
  if [ ! -f "$dir/.complete" ]; then
    log "patching JUCE $version into $dir"
    rm -rf "$dir"
    mkdir -p "$dir/modules"
    local m
    for m in juce_core juce_events juce_data_structures juce_graphics juce_gui_basics; do
      cp -r "/usr/share/juce/modules/$m" "$dir/modules/"
    done
    local p
    for p in "$here"/win32/patches/juce/*.patch; do
      patch -d "$dir/modules" -p1 --quiet <"$p"
    done
    touch "$dir/.complete"
  fi
  echo "$dir/modules"
}
juce=$(juce_modules)

# --- build ----------------------------------------------------------------------
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
jobs=${KORVANE_BUILD_JOBS:-$(nproc)}
outputs=()
for arch in "${arches[@]}"; do
  deps=$(bash "$here/scripts/windows-deps.sh" "$arch" | tail -n1)
  build="$here/build-windows-$arch"
  log "building for $arch into $build"
  # Found libraries are cached by the configure step; a rebuilt dependency
  # lives in a new folder, so each build configures afresh (objects stay).
  rm -f "$build/CMakeCache.txt"
  # Where this build's programs cannot run here, its suites could not run
  # either: only the product is built, which must still compile and link.
  tests=ON
  targets=()
  if [ "$arch" = i686 ] && [ "$test_arch" != i686 ]; then tests=OFF; targets=(--target updater); fi
  # The product is optimised as its libraries are (-O2, which the benchmark
  # measures too); the x86_64 build is for the tests only and, unoptimised,
  # compiles in about half the time (scripts/windows-deps.sh).
  level=-O2
  if [ "$arch" = x86_64 ]; then level=-O0; fi
  optimise=(-DCMAKE_C_FLAGS_RELEASE="$level -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="$level -DNDEBUG")
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release "${optimise[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-w64-$arch.cmake" \
    -DKORVANE_WINDOWS_DEPS="$deps" -DKORVANE_JUCE_MODULES_DIR="$juce" \
    -DKORVANE_BUILD_TESTS=$tests "${launcher[@]}" >&2
  cmake --build "$build" -j "$jobs" "${targets[@]}" >&2
  # Windows' own DLLs only: everything else is linked in.
  triple=$arch-w64-mingw32
  log "updater.exe ($arch) imports: $("$triple-objdump" -p "$build/bin/updater.exe" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')"
  outputs+=("$build/bin")
done
printf '%s\n' "${outputs[@]}"
