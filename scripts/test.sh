#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless.
# Ends non-zero on any build or test failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build"
"$top/scripts/setup.sh" "$build"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
