# Helpers of the end-to-end suite: a private X display with a window manager,
# the real vorlix binary in a temporary folder, and polled waits. Sourced by
# tests/e2e/run.sh; every wait polls with a time limit, nothing sleeps blindly.
# shellcheck shell=bash

E2E_PIDS=()       # processes this suite started, ended on exit
E2E_TMP=""        # scratch folder of this run
E2E_SHOTS=${E2E_SHOTS:-}  # where screenshots go (empty: into E2E_TMP)
VORLIX_PID=""
MAIN_TITLE="Vorlix - Powerful filename check and rename tool"

e2e_log() { printf '    %s\n' "$*" >&2; }

# Polls a command until it succeeds: wait_for SECONDS DESCRIPTION COMMAND...
# Fails with the description when the time runs out.
wait_for() {
    local limit=$1 what=$2
    shift 2
    local end=$((SECONDS * 1000 + 0))
    local deadline
    deadline=$(($(date +%s%N) / 1000000 + limit * 1000))
    while :; do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        # The check itself can say that waiting longer is of no use.
        if [ "${E2E_GIVE_UP:-0}" = 1 ]; then
            E2E_GIVE_UP=0
            E2E_FAILURE="gave up waiting for: $what"
            return 1
        fi
        if [ "$(($(date +%s%N) / 1000000))" -ge "$deadline" ]; then
            E2E_FAILURE="timed out after ${limit}s waiting for: $what"
            return 1
        fi
        sleep 0.05
    done
    : "$end"
}

# The desktop: Xvfb on a free display (it picks the number itself), openbox.
start_desktop() {
    E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-e2e.XXXXXX")
    [ -n "$E2E_SHOTS" ] || E2E_SHOTS="$E2E_TMP/shots"
    mkdir -p "$E2E_SHOTS"
    local fifo="$E2E_TMP/displayfd" number="" try pid
    mkfifo "$fifo"
    # Xvfb picks a free display itself and writes its number; a display taken in
    # a race is tried again.
    for try in 1 2 3; do
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >"$E2E_TMP/xvfb.log" 2>&1 &
        pid=$!
        if read -r -t 20 number <"$fifo" && [ -n "$number" ]; then
            E2E_PIDS+=("$pid")
            break
        fi
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        number=""
    done
    if [ -z "$number" ]; then
        echo "Xvfb did not start:" >&2
        cat "$E2E_TMP/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$number"
    wait_for 20 "the X display $DISPLAY" xdpyinfo || return 1
    # A plain openbox session with its own (empty) configuration folder. On a
    # busy machine it may come up late or end before it has taken the display;
    # it is started again then, and its log shown when it never comes up.
    local wm
    for try in 1 2 3; do
        XDG_CONFIG_HOME="$E2E_TMP/config" openbox --sm-disable >>"$E2E_TMP/openbox.log" 2>&1 &
        wm=$!
        if wait_for 40 "the window manager" wm_ready "$wm"; then
            E2E_PIDS+=("$wm")
            break
        fi
        kill "$wm" 2>/dev/null
        wait "$wm" 2>/dev/null
        wm=""
    done
    if [ -z "$wm" ]; then
        echo "openbox did not start:" >&2
        cat "$E2E_TMP/openbox.log" >&2
        return 1
    fi
    unset QT_QPA_PLATFORM
    export QT_QPA_PLATFORM=xcb
}

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
# The window manager has taken the display; fails at once (so that it is started
# again) when its process has ended.
wm_ready() {
    kill -0 "$1" 2>/dev/null || { E2E_GIVE_UP=1; return 1; }
    wm_running
}

# A session bus and the accessibility bus on it, as a desktop session has them:
# at-spi-bus-launcher runs the bus that screen readers and programs meet on, and
# its registry. Programs started afterwards (vorlix, the reader client) find it
# through the variables exported here; stop_atspi takes them away again.
ATSPI_PIDS=()
start_atspi() {
    local runtime="$E2E_TMP/runtime" address="$E2E_TMP/session-bus"
    rm -rf "$runtime" "$address"
    mkdir -m 700 "$runtime"
    dbus-daemon --session --nofork --address="unix:dir=$runtime" --print-address=3 \
        3>"$address" >"$E2E_TMP/dbus.log" 2>&1 &
    ATSPI_PIDS+=($!)
    if ! wait_for 10 "the session bus" test -s "$address"; then
        E2E_FAILURE+=" ($(tail -n 3 "$E2E_TMP/dbus.log" 2>/dev/null))"
        return 1
    fi
    export XDG_RUNTIME_DIR="$runtime"
    DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$address")
    export DBUS_SESSION_BUS_ADDRESS
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$E2E_TMP/at-spi.log" 2>&1 &
    ATSPI_PIDS+=($!)
    if ! wait_for 10 "the accessibility bus (org.a11y.Bus)" \
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress; then
        E2E_FAILURE+=" ($(tail -n 3 "$E2E_TMP/at-spi.log" 2>/dev/null))"
        return 1
    fi
    # Qt bridges its widgets to that bus only when asked to or when a reader runs.
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
}

stop_atspi() {
    local i pid
    for ((i = ${#ATSPI_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${ATSPI_PIDS[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    ATSPI_PIDS=()
    unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR QT_LINUX_ACCESSIBILITY_ALWAYS_ON QT_ACCESSIBILITY
}

stop_desktop() {
    local pid
    stop_vorlix
    stop_atspi
    for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
        pid=${E2E_PIDS[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    E2E_PIDS=()
    [ -n "$E2E_TMP" ] && [ -z "${E2E_KEEP:-}" ] && rm -rf "$E2E_TMP"
    return 0
}

# A fresh program folder: the binary and nothing else (Vorlix.ini goes beside it).
new_program_folder() {
    PROGRAM_DIR="$E2E_TMP/program-$1"
    rm -rf "$PROGRAM_DIR"
    mkdir -p "$PROGRAM_DIR"
    cp "$VORLIX_BINARY" "$PROGRAM_DIR/vorlix"
    INI="$PROGRAM_DIR/Vorlix.ini"
}

# Starts vorlix from PROGRAM_DIR (extra arguments are passed on) and waits for
# its main window to be mapped and active.
start_vorlix() {
    "$PROGRAM_DIR/vorlix" "$@" >"$E2E_TMP/vorlix.log" 2>&1 &
    VORLIX_PID=$!
    E2E_PIDS+=("$VORLIX_PID")
    if ! wait_for 20 "the main window" find_main; then
        local id titles=""
        for id in $(xdotool search --onlyvisible --pid "$VORLIX_PID" 2>/dev/null); do
            titles+=" '$(xdotool getwindowname "$id")'"
        done
        E2E_FAILURE+=" titled '$MAIN_TITLE'; the program's windows:${titles:- none}"
        return 1
    fi
    MAIN=$(find_main)
    wait_for 10 "the main window to be active" is_active "$MAIN" || return 1
    wait_for 10 "the main window's frame" has_frame "$MAIN"
}

find_main() { window_of "$MAIN_TITLE"; }

# The one visible window of the program with exactly this title.
window_of() {
    local id
    id=$(xdotool search --all --onlyvisible --pid "$VORLIX_PID" --name "^$(regex_quote "$1")\$" 2>/dev/null | head -n1)
    [ -n "$id" ] && echo "$id"
}

no_window() { ! window_of "$1" >/dev/null; }

regex_quote() { printf '%s' "$1" | sed 's/[][\.*^$()+?{}|]/\\&/g'; }

is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }

has_frame() { xprop -id "$1" _NET_FRAME_EXTENTS | grep -q '='; }

process_gone() { ! kill -0 "$VORLIX_PID" 2>/dev/null; }

# Asks the program to close its main window as a window list does, and waits
# for the process to end.
close_vorlix() {
    [ -n "$VORLIX_PID" ] || return 0
    wmctrl -i -c "$(find_main)" 2>/dev/null || true
    wait_for 20 "vorlix to exit after closing its window" process_gone || return 1
    wait "$VORLIX_PID" 2>/dev/null || true
    VORLIX_PID=""
}

stop_vorlix() {
    [ -n "$VORLIX_PID" ] || return 0
    kill "$VORLIX_PID" 2>/dev/null || true
    wait "$VORLIX_PID" 2>/dev/null || true
    VORLIX_PID=""
}

# The outer frame of a window as the window manager has it: "x y width height".
frame_geometry() {
    local id=$1 info x y w h l r t b
    info=$(xwininfo -id "$id")
    x=$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info")
    y=$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info")
    w=$(awk '/^ *Width:/ {print $NF}' <<<"$info")
    h=$(awk '/^ *Height:/ {print $NF}' <<<"$info")
    read -r l r t b < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# The client area (inside the frame): "x y width height".
client_geometry() {
    local info
    info=$(xwininfo -id "$1")
    echo "$(awk '/Absolute upper-left X/ {print $NF}' <<<"$info") $(awk '/Absolute upper-left Y/ {print $NF}' <<<"$info") $(awk '/^ *Width:/ {print $NF}' <<<"$info") $(awk '/^ *Height:/ {print $NF}' <<<"$info")"
}

screen_size() { xdpyinfo | awk '/dimensions:/ {print $2}' | tr x ' '; }

# Keys and clicks go to the focused window, as a person's would.
press() {
    local id=$1
    shift
    xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id"
    xdotool key --delay 30 "$@"
}

type_text() {
    local id=$1
    shift
    xdotool windowactivate --sync "$id" >/dev/null 2>&1 || xdotool windowfocus --sync "$id"
    xdotool type --delay 20 "$*"
}

# Clicks at a point of a window's client area.
click_at() {
    local id=$1 x=$2 y=$3 button=${4:-1}
    xdotool mousemove --window "$id" "$x" "$y" click "$button"
}

shot() {
    import -window root "$E2E_SHOTS/$1.png"
    echo "$E2E_SHOTS/$1.png"
}

# A screenshot of one window's client area.
window_shot() {
    import -window "$1" "$E2E_SHOTS/$2.png"
    echo "$E2E_SHOTS/$2.png"
}

ini_value() { sed -n "/^\[$1\]/,/^\[/ s/^$2=//p" "$INI" | tr -d '\r' | head -n1; }
