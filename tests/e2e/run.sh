#!/usr/bin/env bash
# The end-to-end suite: the real vorlix binary, copied into a temporary folder,
# on its own Xvfb display under the openbox window manager, driven from outside
# with real input (xdotool) and read back through what the desktop shows:
# window titles and frames, the settings file, files on disk and screenshots.
#   tests/e2e/run.sh [PATH/TO/vorlix] [SCENARIO...]
# Screenshots go to $E2E_SHOTS when set (else into the run's temporary folder).
# Ends non-zero, naming the failed scenarios, when any fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
VORLIX_BINARY=$(realpath "${1:-$top/build/vorlix}")
shift || true
# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"

packages=(xvfb xauth openbox xdotool wmctrl imagemagick x11-utils dbus at-spi2-core python3-pyatspi)
if ! "$top/scripts/install-packages.sh" "${packages[@]}"; then
    echo "end-to-end suite: could not install its packages; install them with" >&2
    echo "  apt-get install ${packages[*]}" >&2
    exit 2
fi
for tool in Xvfb openbox xdotool wmctrl import convert compare xprop xwininfo xdpyinfo xmessage dbus-daemon dbus-send \
    /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "end-to-end suite: '$tool' is missing (apt-get install ${packages[*]})" >&2; exit 2; }
done
# The reader client runs on the system's Python, where Debian puts pyatspi.
ATSPI_PYTHON=/usr/bin/python3
"$ATSPI_PYTHON" -c 'import pyatspi' 2>/dev/null ||
    { echo "end-to-end suite: $ATSPI_PYTHON cannot import pyatspi (apt-get install python3-pyatspi)" >&2; exit 2; }
[ -x "$VORLIX_BINARY" ] || { echo "end-to-end suite: no vorlix binary at $VORLIX_BINARY (build first)" >&2; exit 2; }

trap stop_desktop EXIT
trap 'exit 130' INT TERM
start_desktop || { echo "end-to-end suite: could not start the X display and window manager: ${E2E_FAILURE:-}" >&2; exit 2; }
read -r SCREEN_W SCREEN_H < <(screen_size)

# ---------------------------------------------------------------- helpers

fail() { E2E_FAILURE=$*; return 1; }

frame_is() { [ "$(frame_geometry "$1")" = "$2" ]; }

# The outer frame as Vorlix.ini's NormalPos writes it: "x y width height".
normal_pos() { ini_value GUI NormalPos | awk -F, '{print $1, $2, $3 - $1, $4 - $2}'; }

# The width of the Start button's dark red caption in a screenshot of the main window.
start_caption_width() {
    local png
    png=$(window_shot "$MAIN" "caption-$RANDOM")
    convert "$png" -alpha off -fuzz 3% -fill white +opaque '#8B0000' -trim -format '%w' info: 2>/dev/null
    rm -f "$png"
}

# Opens the "&Info" menu and picks "&About", waiting for each to appear.
open_about() {
    local before
    before=$(xdotool search --onlyvisible --pid "$VORLIX_PID" 2>/dev/null | wc -l)
    press "$MAIN" alt+i
    wait_for 10 "the Info menu" more_windows "$before" || return 1
    xdotool key a
    wait_for 10 "the About dialog" window_of About
}

more_windows() { [ "$(xdotool search --onlyvisible --pid "$VORLIX_PID" 2>/dev/null | wc -l)" -gt "$1" ]; }

pictures_differ() {
    local now
    now=$(window_shot "$1" "compare-$RANDOM")
    [ "$(compare -metric AE -fuzz 5% "$2" "$now" null: 2>&1)" != 0 ]
}

centre_of() { awk '{print $1 + int($3 / 2), $2 + int($4 / 2)}' <<<"$1"; }

near() { # near "x y" "x y" TOLERANCE
    local ax ay bx by
    read -r ax ay <<<"$1"
    read -r bx by <<<"$2"
    [ $((ax > bx ? ax - bx : bx - ax)) -le "$3" ] && [ $((ay > by ? ay - by : by - ay)) -le "$3" ]
}

# ---------------------------------------------------------------- scenarios

# Titles are exactly the windows' captions (no " — Vorlix"), and Qt's own
# command-line options change nothing: the program reads no argument.
scenario_titles_and_arguments() {
    new_program_folder titles
    start_vorlix || return 1
    local name
    local title
    title=$(xprop -id "$MAIN" _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//')
    local plain
    plain=$(window_shot "$MAIN" titles-plain)
    close_vorlix || return 1

    start_vorlix -reverse -qwindowtitle Other -style windows || return 1
    name=$(xprop -id "$MAIN" _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//')
    [ "$name" = "$MAIN_TITLE" ] || fail "with Qt's options the title is '$name'" || return 1
    local with
    with=$(window_shot "$MAIN" titles-with-options)
    # Only the blinking caret of the focused field may differ.
    local differing
    differing=$(compare -metric AE -fuzz 5% "$plain" "$with" null: 2>&1)
    [ "${differing%%.*}" -lt 200 ] || fail "Qt's options changed the window ($differing pixels differ)" || return 1
    [ "$title" = "$MAIN_TITLE" ] || fail "main window title is '$title'" || return 1
    close_vorlix
}

# Five restarts leave the window where and as large as it was; the first start
# centres its frame on the screen.
scenario_restarts_keep_geometry() {
    new_program_folder geometry
    start_vorlix || return 1
    local frame w h centred
    read -r _ _ w h < <(frame_geometry "$MAIN")
    centred="$(((SCREEN_W - w) / 2)) $(((SCREEN_H - h) / 2)) $w $h"
    wait_for 5 "the frame centred on the screen ($centred)" frame_is "$MAIN" "$centred" ||
        fail "first start: frame at $(frame_geometry "$MAIN"), centred would be $centred" || return 1
    shot main-window >/dev/null
    close_vorlix || return 1
    local saved
    saved=$(normal_pos)
    [ "$saved" = "$centred" ] || fail "saved NormalPos $saved, the frame was $centred" || return 1
    for run in 1 2 3 4 5; do
        start_vorlix || return 1
        wait_for 5 "restart $run at $saved" frame_is "$MAIN" "$saved" ||
            fail "restart $run: frame $(frame_geometry "$MAIN"), saved $saved" || return 1
        close_vorlix || return 1
        [ "$(normal_pos)" = "$saved" ] || fail "restart $run saved $(normal_pos), was $saved" || return 1
    done
}

# A confirmed renaming run: the box is titled "Confirm", the button reads "&Stop"
# for the whole run although the window manager activates the window again after
# the box, every file is renamed; then F2 opens "Rename" over the window's middle.
scenario_confirmed_run() {
    new_program_folder run
    local tree="$E2E_TMP/tree"
    rm -rf "$tree"
    for d in $(seq 1 200); do
        mkdir -p "$tree/d$d"
        (cd "$tree/d$d" && seq -f 'file%g.TXT' 1 300 | xargs touch)
    done
    local total
    total=$(find "$tree" -type f | wc -l)
    printf '[CheckFilenames]\nHistoryComboBoxDirectory.Text=%s\nCustomReplaceOldValueEdit.Text=file\nCustomReplaceNewValueEdit.Text=f\n' \
        "$tree" >"$INI"
    start_vorlix || return 1
    # Tick "Use custom replace": the fourth stop after the directory field.
    press "$MAIN" Tab Tab Tab Tab space
    local idle
    wait_for 5 'the caption "&Search and Rename"' caption_wider_than 60 || return 1
    idle=$(start_caption_width)
    press "$MAIN" alt+s
    wait_for 10 "the Confirm box" window_of Confirm || return 1
    local box name
    box=$(window_of Confirm)
    local box_title
    box_title=$(xprop -id "$box" _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//')
    shot confirm-box >/dev/null
    press "$box" Return
    wait_for 10 "the Confirm box to close" no_window Confirm || return 1
    wait_for 5 "the main window active again" is_active "$MAIN" || return 1
    local samples=0 width left
    while :; do
        width=$(start_caption_width)
        left=$(find "$tree" -name 'file*' | wc -l)
        [ "$left" -gt 0 ] || break
        [ "$samples" -eq 1 ] && shot running-scan >/dev/null
        [ "$((width * 2))" -lt "$idle" ] ||
            fail "during the run the Start caption is $width px wide, as wide as the idle caption ($idle px), not \"&Stop\"" ||
            return 1
        samples=$((samples + 1))
    done
    # Each look takes a screenshot and a count of the tree: on a busy machine few fit in the run.
    [ "$samples" -ge 1 ] || fail "the run ended before the caption could be seen ($samples looks)" || return 1
    wait_for 30 "the run to end (caption back)" caption_wider_than $((idle - 5)) || return 1
    [ "$(find "$tree" -name 'f[0-9]*.TXT' | wc -l)" -eq "$total" ] || fail "not all $total files renamed" || return 1
    e2e_log "the caption read \"&Stop\" in $samples looks during the run"
    [ "$box_title" = "Confirm" ] || fail "the box is titled '$box_title'" || return 1

    # The rename dialog: a click selects a row of the list (below the 191 pixel
    # band and the menu bar), F2 renames it.
    click_at "$MAIN" 60 250
    press "$MAIN" F2
    wait_for 5 "the Rename dialog" window_of Rename || return 1
    local dialog
    dialog=$(window_of Rename)
    name=$(xprop -id "$dialog" _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//')
    [ "$name" = "Rename" ] || fail "the rename dialog is titled '$name'" || return 1
    wait_for 5 "the Rename dialog centred on the main window" dialog_centred "$dialog" ||
        fail "Rename dialog frame $(frame_geometry "$dialog") is not centred on the main window's $(frame_geometry "$MAIN")" ||
        return 1
    shot rename-dialog >/dev/null
    press "$dialog" Escape
    wait_for 5 "the Rename dialog to close" no_window Rename || return 1
    close_vorlix
}

caption_wider_than() { local w; w=$(start_caption_width); [ -n "$w" ] && [ "$w" -gt "$1" ]; }

dialog_centred() { near "$(centre_of "$(frame_geometry "$1")")" "$(centre_of "$(frame_geometry "$MAIN")")" 2; }

# About stays when another application becomes active (a browser its links
# start, here xmessage), and ends when another window of this program does.
scenario_about_and_other_program() {
    new_program_folder about
    start_vorlix || return 1
    open_about || return 1
    local about about_title
    about=$(window_of About)
    about_title=$(xprop -id "$about" _NET_WM_NAME | sed 's/^[^"]*"//; s/"$//')
    xmessage -name vorlix-e2e-other "another program" >/dev/null 2>&1 &
    local other_pid=$!
    E2E_PIDS+=("$other_pid")
    wait_for 10 "the other program's window" xdotool search --onlyvisible --name '^vorlix-e2e-other$' || return 1
    local other
    other=$(xdotool search --onlyvisible --name '^vorlix-e2e-other$' | head -n1)
    xdotool windowactivate --sync "$other" >/dev/null 2>&1
    wait_for 5 "the other program active" is_active "$other" || return 1
    # Back to About: it is still there and still answers typing (the Url page).
    window_of About >/dev/null || fail "About closed when another program became active" || return 1
    xdotool windowactivate --sync "$about" >/dev/null 2>&1
    local before
    before=$(window_shot "$about" about-page)
    xdotool key u r l
    wait_for 5 "the Url page" pictures_differ "$about" "$before" ||
        fail "About did not answer after another program was active" || return 1
    window_shot "$about" about-url-page >/dev/null
    # Another window of this program ends it.
    wmctrl -i -a "$MAIN"
    wait_for 5 "About to end when the main window became active" no_window About || return 1
    kill "$other_pid" 2>/dev/null
    [ "$about_title" = "About" ] || fail "About is titled '$about_title'" || return 1
    close_vorlix
}

# Closing the main window from outside while About is up (without activating
# it) ends About, saves the settings and ends the program.
scenario_close_with_about_open() {
    new_program_folder close
    start_vorlix || return 1
    open_about || return 1
    wmctrl -i -c "$MAIN"
    wait_for 10 "vorlix to end after its window was closed with About open" process_gone ||
        fail "the process still runs (windows: $(xdotool search --onlyvisible --pid "$VORLIX_PID" 2>/dev/null | wc -l))" ||
        return 1
    VORLIX_PID=""
    [ -n "$(ini_value GUI NormalPos)" ] || fail "the settings were not saved" || return 1
}

# An upgrade replaces the executable on disk while it runs: About still reads
# the running one.
scenario_about_after_upgrade() {
    new_program_folder upgrade
    start_vorlix || return 1
    cp "$PROGRAM_DIR/vorlix" "$PROGRAM_DIR/vorlix.new"
    mv -f "$PROGRAM_DIR/vorlix.new" "$PROGRAM_DIR/vorlix"
    open_about || { window_of Vorlix >/dev/null && fail "an error box instead of About"; return 1; }
    wmctrl -i -c "$MAIN"
    wait_for 10 "vorlix to end" process_gone || return 1
    VORLIX_PID=""
}

# A window manager that offers maximise (the window has no such button by
# design): each request is seen to take effect and to be undone by the program,
# and after five rounds of maximise-and-close NormalPos is what it was.
scenario_maximise_and_close_rounds() {
    new_program_folder maximise
    start_vorlix || return 1
    close_vorlix || return 1
    local saved figures="$E2E_SHOTS/normalpos-rounds.txt"
    saved=$(normal_pos)
    echo "start: NormalPos $(ini_value GUI NormalPos) (frame $saved)" >"$figures"
    for run in 1 2 3 4 5; do
        start_vorlix || return 1
        wait_for 5 "round $run: the window at $saved" frame_is "$MAIN" "$saved" || return 1
        local spy="$E2E_TMP/state-$run"
        xprop -id "$MAIN" -spy _NET_WM_STATE >"$spy" 2>/dev/null &
        local spy_pid=$!
        E2E_PIDS+=("$spy_pid")
        # The spy prints the state it starts with once it listens.
        wait_for 5 "round $run: the state spy" test -s "$spy" || { kill "$spy_pid"; return 1; }
        wmctrl -i -r "$MAIN" -b add,maximized_vert,maximized_horz
        wait_for 10 "round $run: the window manager maximising the window" grep -q MAXIMIZED "$spy" ||
            { kill "$spy_pid"; return 1; }
        wait_for 10 "round $run: the program putting the window back" back_to_normal "$spy" "$saved" ||
            fail "round $run: state '$(xprop -id "$MAIN" _NET_WM_STATE)', frame $(frame_geometry "$MAIN")" ||
            { kill "$spy_pid"; return 1; }
        kill "$spy_pid" 2>/dev/null
        [ "$run" = 1 ] && shot maximise-refused >/dev/null
        close_vorlix || return 1
        echo "round $run: NormalPos $(ini_value GUI NormalPos)" >>"$figures"
        [ "$(normal_pos)" = "$saved" ] || fail "round $run saved $(normal_pos), was $saved" || return 1
    done
    e2e_log "$(tr '\n' ';' <"$figures")"
}

# The last state the spy saw holds no maximise, and the frame is the normal one.
back_to_normal() { ! tail -n1 "$1" | grep -q MAXIMIZED && frame_is "$MAIN" "$2"; }

frame_on_screen() {
    local x y w h
    read -r x y w h < <(frame_geometry "$1")
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le "$SCREEN_W" ] && [ $((y + h)) -le "$SCREEN_H" ]
}

# At twice the scale the window's design minimum (785 wide, 1,570 pixels) is
# wider than the 1,280 pixel screen: the whole window is on the screen, at the
# work area's top-left, on the first start and after a restart.
scenario_scale_two_on_a_small_screen() {
    new_program_folder scaled
    local run
    for run in first restart; do
        QT_SCALE_FACTOR=2 start_vorlix || return 1
        wait_for 10 "the whole window on the ${SCREEN_W}x$SCREEN_H screen ($run start)" frame_on_screen "$MAIN" ||
            fail "$run start: frame $(frame_geometry "$MAIN") on a ${SCREEN_W}x$SCREEN_H screen" || return 1
        # At the top-left; a one-pixel border is half a pixel of the scaled window,
        # which Qt rounds up.
        local x y
        read -r x y _ _ < <(frame_geometry "$MAIN")
        [ "$x" -le 1 ] && [ "$y" -le 1 ] || fail "$run start: frame at $x,$y, not at the top-left" || return 1
        [ "$run" = first ] && shot scale2-1280x1024 >/dev/null
        close_vorlix || return 1
    done
}

# Start with an empty folder field: the "Invalid directory." box, titled
# "Information", is wide enough for its title; OK closes it.
scenario_invalid_directory_box() {
    new_program_folder invalid
    start_vorlix || return 1
    press "$MAIN" alt+s
    wait_for 10 "the Information box" window_of Information || return 1
    local box w
    box=$(window_of Information)
    wait_for 5 "the box's frame" has_frame "$box" || return 1
    read -r _ _ w _ < <(frame_geometry "$box")
    shot invalid-directory-box >/dev/null
    window_shot "$box" invalid-directory-box-alone >/dev/null
    [ "$w" -ge 230 ] || fail "the Information box is $w pixels wide: too narrow for its title" || return 1
    press "$box" Return
    wait_for 5 "the box to close" no_window Information || return 1
    close_vorlix
}

# About refuses the states a window manager offers although its only border
# icon is the close box: full screen (which openbox grants it; a maximise it
# refuses itself for a dialog of fixed size) and minimise are undone at once, and
# the dialog keeps its design size (342 x 202) and place.
scenario_about_maximised() {
    new_program_folder aboutmax
    start_vorlix || return 1
    open_about || return 1
    local about spy spy_pid before request
    about=$(window_of About)
    wait_for 5 "About's frame" has_frame "$about" || return 1
    before=$(frame_geometry "$about")
    for request in maximized_vert,maximized_horz fullscreen minimise; do
        spy="$E2E_TMP/about-state-$request"
        xprop -id "$about" -spy _NET_WM_STATE >"$spy" 2>/dev/null &
        spy_pid=$!
        E2E_PIDS+=("$spy_pid")
        wait_for 5 "the state spy on About" test -s "$spy" || { kill "$spy_pid"; return 1; }
        case $request in
        minimise)
            xdotool windowminimize "$about"
            wait_for 10 "the window manager minimising About" grep -q HIDDEN "$spy" || { kill "$spy_pid"; return 1; } ;;
        fullscreen)
            wmctrl -i -r "$about" -b add,fullscreen
            wait_for 10 "the window manager making About full screen" grep -q FULLSCREEN "$spy" ||
                { kill "$spy_pid"; return 1; } ;;
        *)
            wmctrl -i -r "$about" -b add,$request ;;
        esac
        wait_for 10 "About back at its design size after $request" back_to_normal_window "$spy" "$about" "$before" ||
            fail "About after $request: state '$(xprop -id "$about" _NET_WM_STATE)', frame $(frame_geometry "$about"), was $before" ||
            { kill "$spy_pid"; return 1; }
        kill "$spy_pid" 2>/dev/null
        [ "$request" = fullscreen ] && shot about-after-fullscreen-request >/dev/null
    done
    local size
    size=$(client_geometry "$about" | awk '{print $3, $4}')
    [ "$size" = "342 202" ] || fail "About's client area is $size" || return 1
    shot about-after-maximise-requests >/dev/null
    wmctrl -i -c "$MAIN"
    wait_for 10 "vorlix to end" process_gone || return 1
    VORLIX_PID=""
}

back_to_normal_window() { ! tail -n1 "$1" | grep -Eq 'MAXIMIZED|FULLSCREEN|HIDDEN' && frame_is "$2" "$3"; }

# The screen-reader client (tests/e2e/atspi_dump.py) on the accessibility bus.
atspi() { "$ATSPI_PYTHON" "$here/atspi_dump.py" "$@"; }

# A line of a printed accessible tree holds all the given texts.
tree_has() {
    local file=$1 line
    shift
    line=$(grep -F -- "$1" "$file" | head -n1)
    [ -n "$line" ] || return 1
    for part in "$@"; do
        [[ $line == *"$part"* ]] || return 1
    done
}

expect_in_tree() { # expect_in_tree FILE TEXT...
    tree_has "$@" || fail "$(basename "$1"): no line with: ${*:2}" || return 1
}

# A screen reader reads the window through AT-SPI: every control named (the
# counters with their numbers, the combo boxes by their labels, the Start
# button reachable), the rows of a check-only scan with their statuses and the
# name a repair would give, the selected row, the status bar's text and the
# Rename dialog's fields. The trees as the client prints them are kept beside
# the screenshots.
scenario_screen_reader() {
    new_program_folder reader
    local tree="$E2E_TMP/reader-tree"
    rm -rf "$tree"
    mkdir -p "$tree/sub"
    touch "$tree/good.txt" "$tree/REPORT.TXT" "$tree/sub/notes.md" "$tree/sub/PHOTO.JPG"
    printf '[CheckFilenames]\nHistoryComboBoxDirectory.Text=%s\n' "$tree" >"$INI"
    start_atspi || return 1
    start_vorlix || return 1
    wait_for 20 "vorlix on the accessibility bus with its window" atspi app || return 1
    wait_for 10 "the Start button named by its caption" atspi named "push button" Search || return 1

    # A listener hears the events a screen reader would; once a focus change
    # (Tab to "...") reaches it, the bridge sends it the others too.
    local events="$E2E_SHOTS/atspi-events.txt"
    rm -f "$events"
    atspi listen "$events" 60 &
    ATSPI_PIDS+=($!)
    wait_for 10 "the event listener" grep -qx ready "$events" || return 1
    press "$MAIN" Tab
    wait_for 10 "a focus event at the listener" grep -qF "focused detail1=1 [push button] name='Browse for directory'" "$events" ||
        return 1

    local before="$E2E_SHOTS/atspi-before-scan.txt" after="$E2E_SHOTS/atspi-after-scan.txt"
    atspi tree >"$before" || fail "the reader client could not print the tree" || return 1
    expect_in_tree "$before" "[combo box] name='Directory'" || return 1
    expect_in_tree "$before" "[text] name='Directory'" "editable" || return 1
    expect_in_tree "$before" "[combo box] name='Search file mask'" || return 1
    expect_in_tree "$before" "[combo box] name='Part of filename'" || return 1
    expect_in_tree "$before" "[combo box] name='Replace by'" || return 1
    expect_in_tree "$before" "[push button] name='Search'" "focusable" || return 1
    expect_in_tree "$before" "[check box] name='Make sentencecase (all uppercase)'" || return 1
    expect_in_tree "$before" "[check box] name='Make sentencecase (all lowercase)'" || return 1
    expect_in_tree "$before" "[label] name='No need to rename: 0'" || return 1
    expect_in_tree "$before" "[label] name='Is renamed: 0'" || return 1
    expect_in_tree "$before" "[label] name='Must be renamed: 0'" || return 1
    expect_in_tree "$before" "[list] name='Files'" || return 1
    expect_in_tree "$before" "[status bar]" || return 1

    # A check-only run (no repair ticked): Start asks nothing.
    press "$MAIN" alt+s
    wait_for 20 "four rows in the list" atspi rows 4 || return 1
    wait_for 10 "the counters' final numbers" atspi named label "Must be renamed: 2" || return 1
    atspi tree >"$after" || fail "the reader client could not print the tree" || return 1
    expect_in_tree "$after" "rows=4 columns=1 selected rows=[]" || return 1
    expect_in_tree "$after" "name='$tree/good.txt'" "[list item]" "description='No need to rename'" || return 1
    expect_in_tree "$after" "name='$tree/REPORT.TXT'" \
        "description='Must be renamed. Would be renamed to REPORT.txt'" || return 1
    expect_in_tree "$after" "name='$tree/sub/PHOTO.JPG'" \
        "description='Must be renamed. Would be renamed to PHOTO.jpg'" || return 1
    expect_in_tree "$after" "[label] name='No need to rename: 2'" || return 1
    expect_in_tree "$after" "[label] name='Is renamed: 0'" || return 1
    expect_in_tree "$after" "[label] name='Must be renamed: 2'" || return 1
    # A reader that was told of the counters' changes was told their last numbers.
    wait_for 10 "the event naming the final count" grep -qF "accessible-name detail1=0 [label] name='Must be renamed: 2'" "$events" ||
        return 1
    [ -f "$tree/REPORT.TXT" ] || fail "a check-only run renamed REPORT.TXT" || return 1

    # A click on the red row, where the reader says it is: selected and focused,
    # and the status bar says what a repair would do.
    local x y w h
    read -r x y w h < <(atspi row "$tree/REPORT.TXT" | awk '/^extents/ {print $2, $3, $4, $5}')
    [ -n "$h" ] && [ "$h" -gt 0 ] || fail "the reader gives the row no place on screen" || return 1
    xdotool mousemove $((x + w / 4)) $((y + h / 2)) click 1
    wait_for 10 "the red row selected" atspi selected "$tree/REPORT.TXT" || return 1
    wait_for 10 "the status bar reading the proposed name" \
        atspi named "status bar" "Would be renamed to REPORT.txt" || return 1
    local selected="$E2E_SHOTS/atspi-row-selected.txt"
    atspi tree >"$selected" || return 1
    expect_in_tree "$selected" "name='$tree/REPORT.TXT'" "focused" "selected" || return 1
    expect_in_tree "$selected" "rows=4 columns=1 selected rows=[" || return 1
    window_shot "$MAIN" check-only-proposed-name >/dev/null
    wait_for 10 "the event selecting the red row" \
        grep -qF "selected detail1=1 [list item] name='$tree/REPORT.TXT'" "$events" || return 1
    wait_for 10 "the event of the status bar's new text" \
        grep -qF "accessible-name detail1=0 [status bar] name='Would be renamed to REPORT.txt'" "$events" || return 1
    # Down and back: the row left is told it is no longer selected.
    press "$MAIN" Down
    wait_for 10 "the event unselecting the red row" \
        grep -qF "selected detail1=0 [list item] name='$tree/REPORT.TXT'" "$events" || return 1
    press "$MAIN" Up
    wait_for 10 "the red row selected again" atspi selected "$tree/REPORT.TXT" || return 1

    # F2 opens Rename: its three fields named by their labels.
    press "$MAIN" F2
    wait_for 10 "the Rename dialog on the accessibility bus" atspi window Rename || return 1
    local dialog="$E2E_SHOTS/atspi-rename-dialog.txt"
    atspi tree Rename >"$dialog" || return 1
    expect_in_tree "$dialog" "[text] name='Directory'" "text='$tree/'" || return 1
    expect_in_tree "$dialog" "[text] name='Old filename'" "text='REPORT.TXT'" || return 1
    expect_in_tree "$dialog" "[text] name='New filename'" "focused" || return 1
    press "$(window_of Rename)" Escape
    wait_for 10 "the Rename dialog to close" no_window Rename || return 1
    [ -f "$tree/REPORT.TXT" ] || fail "closing Rename renamed REPORT.TXT" || return 1
    close_vorlix || return 1
    stop_atspi
}

# ---------------------------------------------------------------- runner

all=(titles_and_arguments restarts_keep_geometry confirmed_run about_and_other_program close_with_about_open
     about_after_upgrade maximise_and_close_rounds scale_two_on_a_small_screen invalid_directory_box about_maximised
     screen_reader)
[ $# -gt 0 ] && all=("$@")
passed=0
failed=0
failures=()
echo "end-to-end suite on display $DISPLAY (openbox), binary $VORLIX_BINARY"
for name in "${all[@]}"; do
    E2E_FAILURE=""
    started=$(date +%s%N)
    if "scenario_$name"; then
        passed=$((passed + 1))
        printf 'PASS  %-28s %5d ms\n' "$name" $((($(date +%s%N) - started) / 1000000))
    else
        failed=$((failed + 1))
        failures+=("$name")
        printf 'FAIL  %-28s %s\n' "$name" "${E2E_FAILURE:-failed}"
        shot "failed-$name" >/dev/null 2>&1 || true
        [ -s "$E2E_TMP/vorlix.log" ] && sed 's/^/      vorlix: /' "$E2E_TMP/vorlix.log" | tail -n 5
    fi
    stop_vorlix
    stop_atspi
done
echo "screenshots: $E2E_SHOTS"
echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || { echo "failed end-to-end scenarios: ${failures[*]}" >&2; exit 1; }
