#!/usr/bin/env bash
# Makes the README's screenshot, docs/screenshot.png: the main window after a
# scan of a small demonstration tree, on a virtual display (Xvfb).
#   scripts/screenshot.sh [OUTPUT.png]
# Builds Vorlix if needed (scripts/setup.sh). The program runs as a portable copy
# in /tmp/vorlix-demo/app with a Vorlix.ini of its own beside it, so neither the
# build folder's nor the user's settings are touched; the tree it scans is
# /tmp/vorlix-demo/Documents. Both are made anew on every run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
demo=/tmp/vorlix-demo

fail() {
  echo "screenshot: FAILED: $*" >&2
  exit 1
}

# ---------------------------------------------------------------- on the display
# Runs inside xvfb-run: starts the copy, ticks one repair, runs the scan, takes
# the picture, and closes the window through its Exit menu item.
if [ "${1:-}" = "--on-display" ]; then
  out=$2
  "$demo/app/vorlix" >"$demo/vorlix.log" 2>&1 &
  pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Vorlix - ' | head -n 1) || true
  [ -n "$window" ] || { kill "$pid" 2>/dev/null; cat "$demo/vorlix.log" >&2; fail "the window did not show"; }
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  sleep 0.5
  # Tick "Replace by underscore" (the repair of "Check space in filename"), then
  # press the start button, now "Search and Rename": both at their places in the
  # window's fixed layout. The list then shows renamed files too.
  xdotool mousemove --window "$window" 318 115 click 1
  sleep 0.3
  xdotool mousemove --window "$window" 693 99 click 1
  # The pointer off the window, so that no tooltip or hover highlight shows.
  xdotool mousemove 1000 740
  # "This action can automatically change filenames. Do you want to continue?": Yes.
  sleep 1
  xdotool key --clearmodifiers Return
  sleep 2
  [ -e "$demo/Documents/Annual_Report_2024.pdf" ] || fail "the scan did not run (no file was renamed)"
  import -window "$window" "$demo/raw.png"
  xdotool key --clearmodifiers alt+x
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  # No time stamps or other metadata: the same picture makes the same file.
  convert "$demo/raw.png" -strip -define png:exclude-chunks=date,time "$out"
  exit 0
fi

out=$(realpath -m "${1:-$top/docs/screenshot.png}")
mkdir -p "$(dirname "$out")"
"$top/scripts/setup.sh" "$top/build"
"$top/scripts/install-packages.sh" xvfb xauth xdotool imagemagick fonts-dejavu-core

# The demonstration tree: a few good names, and names with spaces, upper case,
# upper-case extensions, doubled underscores and one over 64 characters.
rm -rf "$demo"
docs="$demo/Documents"
mkdir -p "$demo/app" "$docs/Music" "$docs/Photos" "$docs/Work"
for f in "Annual Report 2024.pdf" "INVOICE-0113.PDF" "budget_2025.ods" "meeting notes.odt" \
  "Project_Plan.docx" "Scan__0042.JPG" "Music/Track 01 - Intro.mp3" "Music/track_02.mp3" \
  "Photos/Beach Day.jpg" "Photos/IMG_2041.JPG" "Photos/IMG_2042.jpg" \
  "Photos/Family_Reunion_Summer_2023_Grandmothers_Garden_Afternoon_Group.jpg" \
  "Work/Draft__v2.txt" "Work/README.TXT" "Work/notes.md" "Work/Quarterly Figures Q3.xlsx"; do
  : >"$docs/$f"
done

# A portable copy of the program with its settings beside it: the folder to scan,
# the checks to run, the window in the display's corner.
cp "$top/build/vorlix" "$demo/app/vorlix"
cat >"$demo/app/Vorlix.ini" <<EOF
[CheckFilenames]
HistoryComboBoxDirectory.Text=$docs
CheckExtensionCheckBox.Checked=True
CheckLengthCheckBox.Checked=True
CheckLowercaseCheckBox.Checked=False
CheckSpaceCheckBox.Checked=True
CheckUppercaseCheckBox.Checked=True
CheckDoubleSpaceCheckBox.Checked=True
CustomReplaceCasesensitiveCheckBox.Checked=False
FilemaskHistoryComboBox.Text=*.*
OptionRecursiveCheckBox.Checked=True
OptionShowAllCheckBox.Checked=True
[GUI]
NormalPos=0,0,785,462
EOF

mkdir -p "$demo/runtime" && chmod 700 "$demo/runtime"
env -i PATH="$PATH" HOME="$demo" XDG_RUNTIME_DIR="$demo/runtime" QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1024x768x24" "$0" --on-display "$out"
echo "screenshot: $out ($(identify -format '%wx%h' "$out"))"
