# shellcheck shell=bash
# Sourced by the bench scripts (which set $here): how they stop when they
# cannot measure, and their one Release build.

# fail WHAT: the bench cannot measure; stop.
fail() {
  echo "bench: cannot measure: $*" >&2
  exit 1
}

# release_build DIR LOG GUI TARGET...: configures DIR as a Release (-O2) tree
# of the measured programs (the window with GUI ON; ccache where there is
# one) and builds the targets, with the output in LOG.
release_build() {
  local build=$1 log=$2 gui=$3
  shift 3
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  echo "bench: building Release into $build" >&2
  mkdir -p "$build"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=ON -DKORVANE_BUILD_GUI="$gui" "${launcher[@]}" \
    >"$log" 2>&1 || { tail -20 "$log" >&2; fail "configure"; }
  cmake --build "$build" -j "$(nproc)" --target "$@" >>"$log" 2>&1 ||
    { tail -20 "$log" >&2; fail "build"; }
}
