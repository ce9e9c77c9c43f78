#!/usr/bin/env bash
# Installs what is missing, builds from scratch with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test. Each stage prints one line
# with how long it took.
#
# The Windows side (its libraries, built once per machine, then updater.exe
# and its suites) builds in the background beside the Linux builds and their
# suites; its output goes to build-windows.log, whose end is shown when it
# fails. The suites that run Windows programs under Wine come last.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
# shellcheck source=scripts/stage.sh
source scripts/stage.sh
started=$SECONDS

# The Windows side's packages first: it starts building while the rest installs.
stage "packages (Windows side)" bash scripts/install-deps.sh --windows

# shellcheck source=scripts/machine.sh
source scripts/machine.sh
test_arch=$(windows_test_arch)
# Asked once: every script below builds and runs the same Windows build.
export KORVANE_WINDOWS_TEST_ARCH=$test_arch
windows_bin=$here/build-windows-$test_arch/bin
wine_loader=$(windows_test_loader)
jobs=$(nproc)
export CCACHE_BASEDIR=$here
# ccache's depend mode takes the compiler's own list of headers instead of a
# second preprocessor run: on a fresh machine, where every compile misses,
# that extra run cost 10-70 % more time per file.
export CCACHE_DEPEND=${CCACHE_DEPEND:-1}
launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

windows_log=$here/build-windows.log
test_build_ready=$(mktemp -u "${TMPDIR:-/tmp}/korvane-windows-ready.XXXXXX")
windows_pid=""
cleanup() {
  # A failure on the Linux side takes the Windows side's builds with it.
  if [ -n "$windows_pid" ]; then kill -- "-$windows_pid" 2>/dev/null || true; fi
  rm -f "$test_build_ready"
}
trap cleanup EXIT

# --- the Windows side, in a process group of its own --------------------------
# The build whose programs run here comes first, so that the Wine suites can
# start while the product's build (i686, where that is another one) goes on.
windows_chain() {
  stage "Windows libraries ($1)" bash scripts/windows-deps.sh "$1"
  stage "Windows build ($1)" bash scripts/build-windows.sh "$1"
}
windows_side() {
  windows_chain "$test_arch"
  touch "$test_build_ready"
  if [ "$test_arch" != i686 ]; then windows_chain i686; fi
}
set -m
windows_side </dev/null >"$windows_log" 2>&1 &
windows_pid=$!
set +m

stage packages bash scripts/install-deps.sh

# Debug information names the source folder relative to the project root: the
# objects no longer hold this clone's path, and ccache (which hashes the
# working folder of a -g compile unless such a map names it) hits from a
# clone in any folder. Each Linux build below takes them when it is first
# configured; the Windows side has started already, without them.
export CFLAGS="${CFLAGS:+$CFLAGS }-fdebug-prefix-map=$here=."
export CXXFLAGS="${CXXFLAGS:+$CXXFLAGS }-fdebug-prefix-map=$here=."

# --- the Linux builds -----------------------------------------------------------
build=${KORVANE_TEST_BUILD_DIR:-build-test}
linux_build() {
  rm -rf "$build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=address \
    -DKORVANE_WINDOWS_BIN_DIR="$windows_bin" -DKORVANE_WINE="$wine_loader" "${launcher[@]}"
  cmake --build "$build" -j "$jobs"
}
stage "Linux build (ASan+UBSan)" linux_build
stage "Linux build (ThreadSanitizer)" bash scripts/test-tsan.sh --build-only
stage "Linux build (fuzzers)" bash scripts/fuzz.sh --build-only
stage "Linux build (bench)" bash bench/run.sh --build-only

# --- what runs on Linux alone ---------------------------------------------------
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
# System libraries under the GUI toolkit (fontconfig, X11) keep caches for the
# life of the process; those, and only those, are not reported as leaks.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$here/tests/lsan-system-libraries.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
stage suites ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE wine

# The multi-threaded suites once more under ThreadSanitizer.
stage ThreadSanitizer bash scripts/test-tsan.sh --run-only

# Every fuzzer for 30 seconds, one per core.
stage fuzzers bash scripts/fuzz.sh 30

# The benchmark on small sizes, to keep it working; its times decide nothing here.
stage bench bash bench/run.sh --small

# --- the Windows programs under Wine ----------------------------------------------
# windows_failed: shows why the Windows side stopped, and stops.
windows_failed() {
  echo "The Windows side failed; the end of its log ($windows_log):" >&2
  tail -n 60 "$windows_log" >&2
  exit 1
}
# running PID: the process has not ended (an ended child that is not yet
# waited for still answers kill -0).
running() {
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 1
  [ "$state" != Z ]
}
waited=$SECONDS
while [ ! -e "$test_build_ready" ]; do
  running "$windows_pid" || [ -e "$test_build_ready" ] || windows_failed
  sleep 2
done
echo "== waited $((SECONDS - waited)) s for the Windows build that runs here" >&2
# updater.exe end to end, driven from the Linux build.
stage "Wine end to end" ctest --test-dir "$build" --output-on-failure -L wine
# The Windows platform layer, cross-built and tested under Wine, then the
# library's suites of the Windows program's build.
stage "Wine suites" bash scripts/test-win32.sh

# The product's build, where it is another one.
waited=$SECONDS
windows_rc=0
wait "$windows_pid" || windows_rc=$?
windows_pid=""
[ "$windows_rc" -eq 0 ] || windows_failed
echo "== waited $((SECONDS - waited)) s for the rest of the Windows side" >&2

took=$((SECONDS - started))
printf '== all stages passed in %d s (%d min %02d s)\n' "$took" $((took / 60)) $((took % 60))
