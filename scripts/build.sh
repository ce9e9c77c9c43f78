#!/usr/bin/env bash
# Installs what is missing and builds everything into build/ (the updater lands in build/bin/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_TESTS=ON
cmake --build build -j "$(nproc)"
