#!/usr/bin/env bash
# Builds Vorlix if needed and starts it on the current display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" "$top/build"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Vorlix is a desktop program and needs a display, but none is available" >&2
  echo "(neither DISPLAY nor WAYLAND_DISPLAY is set). Start it from a desktop session," >&2
  echo "or under a virtual display: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
exec "$top/build/vorlix"
