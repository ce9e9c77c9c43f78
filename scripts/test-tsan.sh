#!/usr/bin/env bash
# Builds the suites whose code runs on several threads (log, downloads, digests,
# install thread, update manager, the trust list's lookups, resources-server's
# I/O threads) with ThreadSanitizer and runs them.
#
#   scripts/test-tsan.sh               build from scratch, then run
#   scripts/test-tsan.sh --build-only  build from scratch only
#   scripts/test-tsan.sh --run-only    run what an earlier --build-only built
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

mode=${1:-all}
case "$mode" in all|--build-only|--run-only) ;; *) echo "usage: $0 [--build-only|--run-only]" >&2; exit 2 ;; esac

build=${KORVANE_TSAN_BUILD_DIR:-build-tsan}
suites=(CLogTest HttpDownloadTest ProxiedDownloadTest BackgroundDownloaderTest PatchDownloadTest FileDigestTest HashingFileWriterTest InstallThreadTest UpdateManagerTest OnDemandAuthoritiesTest ResourcesServerTest ReleaseIndexTest ReportStoreTest InstallReportServerTest InstallReportSenderTest)

if [ "$mode" != --run-only ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
  rm -rf "$build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=thread -DKORVANE_BUILD_GUI=OFF "${launcher[@]}"
  # The server suite runs the binaries, which the suites' targets depend on.
  cmake --build "$build" -j "$(nproc)" --target "${suites[@]}"
fi
[ "$mode" != --build-only ] || exit 0

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for suite in "${suites[@]}"; do
  echo "ThreadSanitizer: $suite"
  "$build/bin/$suite" --gtest_brief=1
done
