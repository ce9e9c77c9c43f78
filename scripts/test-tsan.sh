#!/usr/bin/env bash
# Builds the suites whose code runs on several threads (log, downloads, install
# thread, update manager, the trust list's lookups) with ThreadSanitizer and
# runs them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

build=${KORVANE_TSAN_BUILD_DIR:-build-tsan}
suites=(CLogTest HttpDownloadTest BackgroundDownloaderTest HashingFileWriterTest InstallThreadTest UpdateManagerTest OnDemandAuthoritiesTest)
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=thread -DKORVANE_BUILD_GUI=OFF
cmake --build "$build" -j "$(nproc)" --target "${suites[@]}"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for suite in "${suites[@]}"; do
  echo "ThreadSanitizer: $suite"
  "$build/bin/$suite" --gtest_brief=1
done
