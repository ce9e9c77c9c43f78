#!/usr/bin/env bash
# Cross-builds the Windows platform layer and its tests with mingw-w64 for the
# Windows build this machine can run (i686, else x86_64) and runs them under
# Wine, in a throwaway prefix with its own HOME, then the library's suites of
# the Windows program's build in the same prefix.
# Installs what is missing first (idempotent, like install-deps.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

# --- packages -----------------------------------------------------------------
packages=(
  wine wine64 wine32:i386
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  googletest cmake xvfb xauth
)
# shellcheck source=scripts/packages.sh
source "$here/scripts/packages.sh"
install_missing "${packages[@]}"

# The suites run in the build whose programs this machine can run: i686, or
# x86_64 where 32-bit code cannot run (the product's i686 build is compiled
# and linked by scripts/build-windows.sh all the same).
# shellcheck source=scripts/machine.sh
source "$here/scripts/machine.sh"
run_arch=$(windows_test_arch)
if [ "$run_arch" = x86_64 ]; then
  echo "This machine cannot run 32-bit programs: the tests run in a 64-bit build."
  install_missing g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
fi

# --- throwaway Wine prefix ----------------------------------------------------
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine.XXXXXX")
export HOME="$scratch/home"            # Wine links Downloads and friends into HOME
export WINEPREFIX="$scratch/prefix"
export WINEARCH=win64                  # a 64-bit prefix: 32-bit programs run under WoW64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono/Gecko install prompts
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$WINEPREFIX" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# quietly COMMAND...: its output kept in a file of its own and shown only when
# it fails, so that a failed step says why.
quietly() {
  local log rc=0
  log=$(mktemp "$scratch/quiet.XXXXXX")
  "$@" </dev/null >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "test-win32: '$*' failed with exit code $rc; its output:" >&2
    cat "$log" >&2
  fi
  return "$rc"
}

# A persistent wineserver: without it every test executable waits for the
# server's shutdown delay before it ends.
quietly wineserver -p
quietly /usr/lib/wine/wine64 wineboot --init
# reg reports its errors on standard output: kept, like the steps above.
wine64reg() { quietly /usr/lib/wine/wine64 reg add "$@" /f; }
wine64reg 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10
# A test program that crashes ends at once, its fault in the suite's output.
wine64reg 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0

# Registry values the registry tests read, in both views, with different
# contents in each.
key='HKLM\Software\KorvaneTest'
fits=$(printf 'F%.0s' $(seq 1 2047))  # with its terminator exactly the 4096-byte buffer
long=$(printf 'L%.0s' $(seq 1 2048))  # 4098 bytes: too long
for view in 64 32; do
  wine64reg "$key" /v Both /t REG_SZ /d "view$view" /reg:$view
  wine64reg "$key" /v Expand /t REG_EXPAND_SZ /d '%SystemRoot%\x' /reg:$view
  wine64reg "$key" /v Number /t REG_DWORD /d 42 /reg:$view
  wine64reg "$key" /v Fits /t REG_SZ /d "$fits" /reg:$view
  wine64reg "$key" /v Long /t REG_SZ /d "$long" /reg:$view
  wine64reg "$key" /v Empty /t REG_SZ /d '' /reg:$view
done
wine64reg "$key" /v Only64 /t REG_SZ /d 'C:\only\64' /reg:64
wine64reg "$key" /v Only32 /t REG_SZ /d 'C:\only\32' /reg:32
wine64reg 'HKCU\Software\KorvaneTest' /v Hive /t REG_SZ /d user
wine64reg 'HKCR\KorvaneTest' /v Hive /t REG_SZ /d classes

# --- build and test -----------------------------------------------------------
build=${KORVANE_WIN32_BUILD_DIR:-build-win32}
configure() {
  rm -rf "$1"
  # No build type: unoptimised and without debug information, the quickest build.
  cmake -S win32 -B "$1" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw-w64-$2.cmake"
  cmake --build "$1" -j "$(nproc)"
}
test_build=$build
if [ "$run_arch" = x86_64 ]; then test_build=$build-x86_64; fi
configure "$test_build" "$run_arch"
ctest --test-dir "$test_build" --output-on-failure

# The update library's suites in the Windows program's build
# (scripts/build-windows.sh, which scripts/test.sh runs first), in this prefix.
windows_build=build-windows-$run_arch
if [ -d "$windows_build" ]; then
  ctest --test-dir "$windows_build" --output-on-failure
fi
