#!/usr/bin/env bash
# The main job: builds everything; the updater lands in build/bin/updater.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh"
echo "Built: $here/build/bin"
