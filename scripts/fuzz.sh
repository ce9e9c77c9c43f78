#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, ASan + UBSan) and runs each target for
# SECONDS (first argument, else KORVANE_FUZZ_SECONDS, else 30) on a copy of its
# seed corpus, so that the repository is not touched. Further arguments name
# the targets to run (default: all). Extra libFuzzer flags: KORVANE_FUZZ_FLAGS.
# Targets run KORVANE_FUZZ_JOBS at a time (default: one per core); each is a
# single process. Exits non-zero when any target finds a crash; the input that
# crashed is kept in build-fuzz/crashes/<target>/.
#
#   scripts/fuzz.sh --build-only       builds the fuzzers and stops
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

build_only=0
if [ "${1:-}" = "--build-only" ]; then build_only=1; shift; fi
seconds=${1:-${KORVANE_FUZZ_SECONDS:-30}}
shift || true
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

bash scripts/install-deps.sh

build=${KORVANE_FUZZ_BUILD_DIR:-build-fuzz}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 "${launcher[@]}" \
  -DKORVANE_BUILD_FUZZERS=ON -DKORVANE_BUILD_GUI=OFF -DKORVANE_BUILD_TESTS=OFF >/dev/null
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
# The fuzzers alone: the release tools in the same tree are not fuzzed.
fuzzers=()
for src in fuzz/*.cpp; do fuzzers+=("fuzz_$(basename "$src" .cpp)"); done
cmake --build "$build" -j "$(nproc)" --target "${fuzzers[@]}"
build=$(cd "$build" && pwd)
[ "$build_only" -eq 0 ] || exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_target TARGET: one target for SECONDS; its report in $work/TARGET/log.
run_target() {
  local target=$1 binary="$build/bin/fuzz_$1"
  mkdir -p "$work/$target/corpus" "$work/$target/tmp" "$build/crashes/$target"
  cp -R "fuzz/corpus/$target/." "$work/$target/corpus/"
  local flags=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=2560 -print_final_stats=1
               -artifact_prefix="$build/crashes/$target/")
  case "$target" in
    resources_answer|confirm_file|json_version_file|scanner_definition) flags+=(-dict="$here/fuzz/dict/json.dict") ;;
    http_head) flags+=(-dict="$here/fuzz/dict/http.dict") ;;
  esac
  # Each target gets a temporary folder of its own for the files it writes.
  # shellcheck disable=SC2086
  (cd "$work/$target" && TMPDIR="$work/$target/tmp" "$binary" "${flags[@]}" ${KORVANE_FUZZ_FLAGS:-} \
      "$work/$target/corpus" >"$work/$target/log" 2>&1)
}

for target in "${targets[@]}"; do
  if [ ! -x "$build/bin/fuzz_$target" ] || [ ! -d "fuzz/corpus/$target" ]; then
    echo "no such fuzz target: $target" >&2
    exit 2
  fi
done

jobs=${KORVANE_FUZZ_JOBS:-$(nproc)}
failed=()
declare -A running=()
# collect: waits for the next target to end and says how it went.
collect() {
  local pid rc=0 target
  wait -n -p pid || rc=$?
  target=${running[$pid]}
  unset "running[$pid]"
  if [ "$rc" -eq 0 ]; then
    echo "== $target: ${seconds}s $(grep -E '^stat::number_of_executed_units' "$work/$target/log" || true)"
  else
    tail -n 60 "$work/$target/log"
    echo "== $target FAILED; input in $build/crashes/$target/" >&2
    failed+=("$target")
  fi
}
for target in "${targets[@]}"; do
  [ ${#running[@]} -lt "$jobs" ] || collect
  run_target "$target" &
  running[$!]=$target
done
while [ ${#running[@]} -gt 0 ]; do collect; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that found a crash: ${failed[*]}" >&2
  exit 1
fi
echo "All fuzz targets ran ${seconds}s clean: ${targets[*]}"
