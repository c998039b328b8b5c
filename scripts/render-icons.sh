#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG into the hicolor layout
# under resources/icons/, where the install rules and the Qt resource take them.
# The PNGs are committed; run this after changing the SVG.
#   scripts/render-icons.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh" librsvg2-bin
icons="$top/resources/icons/hicolor"
svg="$icons/scalable/apps/org.example.Vorlix.svg"
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$icons/${size}x${size}/apps"
  rsvg-convert --width "$size" --height "$size" "$svg" -o "$icons/${size}x${size}/apps/org.example.Vorlix.png"
done
echo "Rendered $(find "$icons" -name '*.png' | wc -l) PNGs from $svg"
