#!/usr/bin/env bash
# The main job. Until the updater window exists this builds everything.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"
echo "Built: $here/build/bin"
