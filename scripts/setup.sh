#!/usr/bin/env bash
# Installs the Debian packages that building and testing Vorlix need, when they
# are missing, then configures and builds into the given build directory.
#   scripts/setup.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$top/build"}
shift || true

packages=(cmake g++ make pkg-config qt6-base-dev libjpeg-dev libicu-dev libgl-dev fonts-dejavu-core xvfb xauth
          strace)
"$top/scripts/install-packages.sh" "${packages[@]}"

# Warnings are errors here, as in CI; ccache speeds up rebuilds where it is installed.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLIX_WERROR=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
