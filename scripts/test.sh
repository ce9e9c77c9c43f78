#!/usr/bin/env bash
# Installs what is missing, builds from scratch with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

bash scripts/install-deps.sh

# The Windows program first (its libraries are built once per machine): the
# build below runs it end to end under Wine. The last folder printed is the
# build whose programs run here (x86_64 where 32-bit code cannot run).
windows_bin=$(bash scripts/build-windows.sh | tail -n1)
case "$windows_bin" in
  */build-windows-i686/bin) wine_loader=/usr/lib/wine/wine ;;
  *) wine_loader=/usr/lib/wine/wine64 ;;
esac

build=${KORVANE_TEST_BUILD_DIR:-build-test}
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=address \
  -DKORVANE_WINDOWS_BIN_DIR="$windows_bin" -DKORVANE_WINE="$wine_loader"
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
# System libraries under the GUI toolkit (fontconfig, X11) keep caches for the
# life of the process; those, and only those, are not reported as leaks.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/lsan-system-libraries.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The multi-threaded suites once more under ThreadSanitizer.
bash scripts/test-tsan.sh

# The Windows platform layer, cross-built with mingw-w64 and tested under Wine,
# then the library's suites of the Windows program's build.
bash scripts/test-win32.sh

# Every fuzzer for 30 seconds.
bash scripts/fuzz.sh 30

# The benchmark on small sizes, to keep it working; its times decide nothing here.
bash bench/run.sh --small
