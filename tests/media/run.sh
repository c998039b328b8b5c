#!/usr/bin/env bash
# The media suite: the real vorlix-check on real file systems, mounted here the
# way people's media are: tmpfs, a FAT image through fusefat, an exFAT image on a
# loop device through exfat-fuse, an NTFS image through ntfs-3g, and the FUSE
# passthrough beside this script (plain, without hard links, and without hard
# links ignoring letter case). On each it repairs a camera card's names, makes a
# case-only change, meets a name that is taken, a read-only mount and a killed
# run, and checks that every file is still there once, under the right name;
# media_window does the same through the window (offscreen).
# On the passthroughs, race.py lets another process save or swap the file
# being renamed. On the FAT image it times vorlix-check --fix against
# mv in a shell loop (printed, never asserted).
#   tests/media/run.sh [PATH/TO/vorlix-check] [MEDIUM...]
# The window's own checks on each medium come from media_window beside the
# build's tests (MEDIA_WINDOW=PATH names another).
# MEDIUM is one of tmpfs fat exfat ntfs passthrough passthrough-nolinks
# passthrough-nolinks-icase speed (all when none is named).
# Needs root and /dev/fuse (and a loop device for exFAT). What cannot be mounted
# is skipped with a message, except under CI (CI set), where it fails the run.
# Prints a table of medium x operation -> ok/FAIL with the reason shown, and
# ends non-zero when anything failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
CHECK=$(realpath "${1:-$top/build/vorlix-check}")
shift || true
ALL_MEDIA=(tmpfs fat exfat ntfs passthrough passthrough-nolinks passthrough-nolinks-icase speed)
MEDIA=("${@:-${ALL_MEDIA[@]}}")
for medium in "${MEDIA[@]}"; do
    [[ " ${ALL_MEDIA[*]} " == *" $medium "* ]] || { echo "media suite: no medium '$medium' (${ALL_MEDIA[*]})" >&2; exit 2; }
done
PYTHON=/usr/bin/python3 # Debian's, which python3-fusepy installs into
PATH=$PATH:/usr/sbin:/sbin # mkfs.*, losetup, mount helpers
# The window's part (media_window.cpp), built into the tests folder of the same build.
WINDOW=${MEDIA_WINDOW:-$(dirname "$CHECK")/tests/media_window}
RATE_FILES=${MEDIA_RATE_FILES:-500}
KILL_FILES=120

say() { printf 'media suite: %s\n' "$*" >&2; }

# Something the whole suite needs cannot be had. Under CI that fails the run at
# once; elsewhere the suite is skipped (the caller exits 0).
cannot() {
    if [ -n "${CI:-}" ]; then
        say "FAILED: $* (under CI every medium must be mounted)"
        exit 2
    fi
    say "skipped: $*"
    return 1
}

# ---------------------------------------------------------------- set-up

if [ "$(id -u)" -ne 0 ]; then
    cannot "it must run as root to mount file systems" || exit 0
fi
if [ ! -c /dev/fuse ]; then
    cannot "there is no /dev/fuse" || exit 0
fi
[ -x "$CHECK" ] || { say "no vorlix-check at $CHECK (build first)"; exit 2; }
packages=(fusefat exfat-fuse exfatprogs dosfstools ntfs-3g python3-fusepy fuse3 mtools)
if ! "$top/scripts/install-packages.sh" "${packages[@]}"; then
    cannot "could not install ${packages[*]}" || exit 0
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vorlix-media.XXXXXX")
cd "$WORK" || exit 2
MOUNTS=()          # mount points, in the order mounted
declare -A DAEMON  # mount point -> pid of the FUSE daemon serving it
LOOPS=()           # loop devices set up here

alive() { # alive PID: running, not a zombie
    local stat
    { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 1
    stat=${stat##*) } # the state follows the program's name in brackets
    [ "${stat:0:1}" != Z ]
}

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds; fails after SECONDS.
wait_for() {
    local limit=$(($(date +%s%N) + $1 * 1000000000))
    shift
    until "$@"; do
        [ "$(date +%s%N)" -lt "$limit" ] || return 1
        sleep 0.02
    done
}

mounted() { mountpoint -q "$1"; }
listed() { grep -q " $1 " /proc/mounts; } # also a FUSE mount whose daemon died
ended() { ! alive "$1"; }
daemon_up() { mounted "$1" || ! alive "$2"; }

# start_daemon MOUNTPOINT LOG COMMAND...: runs a FUSE daemon in the foreground
# (in the background of this script) and waits until its mount is there.
start_daemon() {
    local mnt=$1 log=$2
    shift 2
    "$@" >"$log" 2>&1 &
    local pid=$!
    if ! wait_for 20 daemon_up "$mnt" "$pid" || ! mounted "$mnt"; then
        alive "$pid" && kill "$pid"
        wait "$pid" 2>/dev/null
        MOUNT_ERROR="$1 did not mount: $(tail -n 3 "$log" | tr '\n' ' ')"
        return 1
    fi
    MOUNTS+=("$mnt")
    DAEMON[$mnt]=$pid
}

# Unmounts and waits for the daemon to end, so that its image is complete.
unmount() {
    local mnt=$1 pid=${DAEMON[$1]:-}
    if listed "$mnt"; then
        wait_for 10 umount "$mnt" 2>/dev/null || umount -l "$mnt"
    fi
    if [ -n "$pid" ]; then
        wait_for 15 ended "$pid" || { say "the daemon of $mnt did not end; killing it"; kill -KILL "$pid"; }
        wait "$pid" 2>/dev/null
        unset 'DAEMON[$mnt]'
    fi
    local kept=()
    for m in "${MOUNTS[@]}"; do [ "$m" = "$mnt" ] || kept+=("$m"); done
    MOUNTS=("${kept[@]}")
}

cleanup() {
    local i
    cd /
    for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do unmount "${MOUNTS[i]}"; done
    for loop in "${LOOPS[@]}"; do losetup -d "$loop" 2>/dev/null; done
    if grep -q " $WORK/" /proc/mounts; then
        say "something under $WORK is still mounted; the folder is left"
    else
        rm -rf --one-file-system "$WORK"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for tool in mountpoint losetup mkfs.fat mkfs.exfat mkntfs fusefat mount.exfat-fuse ntfs-3g mcopy sha256sum; do
    command -v "$tool" >/dev/null || { cannot "'$tool' is missing (apt-get install ${packages[*]})" || exit 0; }
done
"$PYTHON" -c 'import fusepy' 2>/dev/null || { cannot "python3-fusepy does not load" || exit 0; }

# ---------------------------------------------------------------- media
# mount_medium MEDIUM rw|ro MOUNTPOINT mounts the medium's image (made by
# prepare_medium). tmpfs has no image: its read-only mount is a remount.

prepare_medium() {
    local medium=$1 image=$WORK/$1.img
    case $medium in
    tmpfs) ;;
    fat) mkfs.fat -C "$image" 65536 >/dev/null ;;
    exfat)
        truncate -s 64M "$image" && mkfs.exfat "$image" >/dev/null || return 1
        local loop
        loop=$(losetup -f --show "$image" 2>&1) || { MOUNT_ERROR="no loop device for the exFAT image: $loop"; return 1; }
        LOOPS+=("$loop")
        LOOP_OF_EXFAT=$loop
        ;;
    ntfs) truncate -s 64M "$image" && mkntfs -F -Q "$image" >/dev/null 2>&1 ;;
    pass*) mkdir "$WORK/$medium.backing" ;;
    esac
}

mount_medium() {
    local medium=$1 mode=$2 mnt=$3 image=$WORK/$1.img log=$WORK/$1.$2.log
    MOUNT_ERROR="$medium did not mount"
    case $medium in
    tmpfs)
        if [ "$mode" = ro ]; then mount -o remount,ro "$mnt"; else
            mount -t tmpfs -o size=64m vorlix-media "$mnt" && MOUNTS+=("$mnt"); fi
        ;;
    fat) # fusefat takes rw+ for writing
        start_daemon "$mnt" "$log" fusefat -f -o "$([ "$mode" = rw ] && echo rw+ || echo ro)" "$image" "$mnt" ;;
    exfat) # -d keeps it in the foreground (and logs every call)
        start_daemon "$mnt" "$log" mount.exfat-fuse -d -o "$mode" "$LOOP_OF_EXFAT" "$mnt" ;;
    ntfs) start_daemon "$mnt" "$log" ntfs-3g -o "no_detach,$mode" "$image" "$mnt" ;;
    pass*)
        local flags=()
        [ "$medium" != passthrough ] && flags+=(--no-links)
        [ "$medium" = passthrough-nolinks-icase ] && flags+=(--ignore-case)
        [ "$mode" = ro ] && flags+=(-o ro)
        mkdir -p "$WORK/$medium.hold"
        flags+=(--hold "$WORK/$medium.hold")
        start_daemon "$mnt" "$log" "$PYTHON" "$here/passthrough.py" "${flags[@]}" "$WORK/$medium.backing" "$mnt" ;;
    esac
}

describe() {
    case $1 in
    tmpfs) echo "tmpfs" ;;
    fat) echo "FAT (fusefat)" ;;
    exfat) echo "exFAT (exfat-fuse)" ;;
    ntfs) echo "NTFS (ntfs-3g)" ;;
    passthrough) echo "passthrough" ;;
    passthrough-nolinks) echo "passthrough --no-links" ;;
    passthrough-nolinks-icase) echo "passthrough --no-links --ignore-case" ;;
    esac
}

# ---------------------------------------------------------------- checks

ROWS=()
FAILED=0
record() { # record MEDIUM OPERATION ok|FAIL|skip DETAIL
    ROWS+=("$(describe "$1")"$'\t'"$2"$'\t'"$3"$'\t'"$4")
    [ "$3" = FAIL ] && FAILED=1
}

# Each check function sets DETAIL (the reason vorlix-check gave, or what went
# wrong) and fails at the first thing that is not as it must be.
fail() { DETAIL=$*; return 1; }

run_op() { # run_op MEDIUM OPERATION FUNCTION ARGS...: the function ends 0 (ok), 77 (skip) or else (FAIL)
    local medium=$1 operation=$2
    shift 2
    DETAIL=""
    "$@"
    case $? in
    0) record "$medium" "$operation" ok "$DETAIL" ;;
    77) record "$medium" "$operation" skip "$DETAIL" ;;
    *) record "$medium" "$operation" FAIL "$DETAIL" ;;
    esac
}

put() { mkdir -p "$(dirname "$1")" && printf '%s\n' "$2" >"$1"; }

# Entries below a folder, "f name" or "d name", sorted byte-wise.
listing() { (cd "$1" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort); }
# The checksums of the files' contents, sorted: the same set before and after
# means no content was lost, doubled or changed.
sums() { (cd "$1" && find . -type f -print0 | xargs -0 -r sha256sum | cut -c1-64 | LC_ALL=C sort); }

# check ARGS...: runs vorlix-check (bounded in time), leaving OUT, ERR, STATUS.
check() {
    OUT=$WORK/out ERR=$WORK/err
    timeout 120 "$CHECK" "$@" >"$OUT" 2>"$ERR"
    STATUS=$?
    [ $STATUS -ne 124 ] || fail "vorlix-check did not end within 120 s"
}

differs() { # differs WHAT EXPECTED ACTUAL: DETAIL names the first difference
    [ "$2" = "$3" ] && return 1
    DETAIL="$1 differ: $(diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | grep '^[<>]' | head -n 4 | tr '\n' ' ')"
    return 0
}

# The reason of the stderr line "vorlix-check: cannot rename PATH to NAME: REASON".
stderr_reason() {
    local prefix="vorlix-check: cannot rename $1 to $2: "
    local line
    line=$(grep -F -- "$prefix" "$ERR" | head -n 1)
    [ -n "$line" ] && printf '%s' "${line#"$prefix"}"
}

# The "reason" of the JSON entry for PATH, which must be must-be-renamed to NAME.
json_reason() {
    "$PYTHON" - "$OUT" "$1" "$2" <<'EOF'
import json, sys
out, path, name = sys.argv[1:]
for line in open(out, encoding="utf-8", errors="replace"):
    try:
        entry = json.loads(line)
    except ValueError:
        print("not JSON: %s" % line.strip())
        sys.exit(1)
    if entry.get("path") == path:
        ok = entry.get("status") == "must-be-renamed" and entry.get("new_name") == name
        reason = entry.get("reason")
        if ok and isinstance(reason, str) and reason:
            print(reason)
            sys.exit(0)
        print("entry %s" % line.strip())
        sys.exit(1)
print("no entry for %s" % path)
sys.exit(1)
EOF
}

# A camera card: every repair is made, nothing is lost, the output says so.
op_scan() {
    local d=$1/scan c=$1/scan/DCIM/100CANON
    put "$c/IMG_0001.JPG" "first photo"
    put "$c/IMG_0002.JPG" "second photo"
    put "$c/HOLIDAY PHOTO.JPG" "holiday"
    put "$c/party__night.jpg" "party"
    put "$c/trip/new year.jpg" "new year"
    put "$c/Beach_day.jpg" "beach"
    put "$d/DCIM/readme.txt" "readme"
    local before
    before=$(sums "$d")
    check --fix -r -a --check-space --fix-space --check-extension --fix-extension --check-double --fix-double "$d" ||
        return 1
    local expected_files
    expected_files=$(printf '%s\n' "d DCIM" "d DCIM/100CANON" "d DCIM/100CANON/trip" "f DCIM/readme.txt" \
        "f DCIM/100CANON/IMG_0001.jpg" "f DCIM/100CANON/IMG_0002.jpg" "f DCIM/100CANON/HOLIDAY_PHOTO.jpg" \
        "f DCIM/100CANON/party_night.jpg" "f DCIM/100CANON/trip/new_year.jpg" "f DCIM/100CANON/Beach_day.jpg" |
        LC_ALL=C sort)
    local expected_lines
    expected_lines=$(printf '%s\n' "is-renamed	$c/IMG_0001.jpg	extension" "is-renamed	$c/IMG_0002.jpg	extension" \
        "is-renamed	$c/HOLIDAY_PHOTO.jpg	space,extension" "is-renamed	$c/party_night.jpg	double" \
        "is-renamed	$c/trip/new_year.jpg	space" "no-need-to-rename	$c/Beach_day.jpg	-" \
        "no-need-to-rename	$d/DCIM/readme.txt	-" | LC_ALL=C sort)
    differs "files" "$expected_files" "$(listing "$d")" && return 1
    differs "contents" "$before" "$(sums "$d")" && return 1
    differs "output lines" "$expected_lines" "$(grep -v '^Summary:' "$OUT" | LC_ALL=C sort)" && return 1
    [ "$(tail -n 1 "$OUT")" = "Summary: 2 no need to rename, 5 is renamed, 0 must be renamed" ] ||
        fail "summary: $(tail -n 1 "$OUT")" || return 1
    [ ! -s "$ERR" ] || fail "stderr: $(head -n 2 "$ERR" | tr '\n' ' ')" || return 1
    [ $STATUS -eq 0 ] || fail "exit status $STATUS"
}

# IMG_0001.JPG -> IMG_0001.jpg: a new name that a case-blind medium holds already.
op_case_only() {
    local d=$1/case
    put "$d/IMG_0001.JPG" "case only"
    check --fix --check-extension --fix-extension "$d" || return 1
    differs "files" "f IMG_0001.jpg" "$(listing "$d")" && return 1
    [ "$(cat "$d/IMG_0001.jpg")" = "case only" ] || fail "the content changed" || return 1
    differs "output" "$(printf 'is-renamed\t%s\textension\nSummary: 0 no need to rename, 1 is renamed, 0 must be renamed' "$d/IMG_0001.jpg")" \
        "$(cat "$OUT")" && return 1
    [ ! -s "$ERR" ] || fail "stderr: $(head -n 2 "$ERR" | tr '\n' ' ')" || return 1
    [ $STATUS -eq 0 ] || fail "exit status $STATUS"
}

# --fix with a journal, then --undo: every name comes back as it was, the
# case-only change too (where letter case does not count, the old name finds the
# file under its new one), and nothing is lost.
op_undo() {
    local d=$1/undo
    put "$d/IMG_0003.JPG" "case only"
    put "$d/new year.JPG" "space and case"
    put "$d/sub/a  b.txt" "double space"
    local before_files before_sums
    before_files=$(listing "$d") before_sums=$(sums "$d")
    rm -f "$WORK/journal"
    check --fix --journal "$WORK/journal" -r --check-space --fix-space --check-extension --fix-extension "$d" ||
        return 1
    [ $STATUS -eq 0 ] || fail "fix: exit status $STATUS: $(head -n 2 "$ERR" | tr '\n' ' ')" || return 1
    differs "fixed files" "$(printf '%s\n' "d sub" "f IMG_0003.jpg" "f new_year.jpg" "f sub/a__b.txt")" \
        "$(listing "$d")" && return 1
    check --undo "$WORK/journal" || return 1
    [ $STATUS -eq 0 ] || fail "undo: exit status $STATUS: $(head -n 2 "$ERR" | tr '\n' ' ')" || return 1
    [ "$(tail -n 1 "$OUT")" = "Summary: 3 restored, 0 unchanged, 0 skipped" ] || fail "undo: $(tail -n 1 "$OUT")" ||
        return 1
    differs "files after the undo" "$before_files" "$(listing "$d")" && return 1
    differs "contents" "$before_sums" "$(sums "$d")" && return 1
    return 0
}

# a b.txt -> a_b.txt while a_b.txt exists: nothing is replaced, and the reason is told.
op_blocked() {
    local d=$1/blocked
    put "$d/a b.txt" "with a space"
    put "$d/a_b.txt" "with an underscore"
    local before_files before_sums
    before_files=$(listing "$d") before_sums=$(sums "$d")
    local reason json
    check --fix --check-space --fix-space "$d" || return 1
    [ $STATUS -eq 1 ] || fail "exit status $STATUS" || return 1
    grep -qxF "must-be-renamed	$d/a b.txt	space	a_b.txt" "$OUT" || fail "output: $(head -n 1 "$OUT")" || return 1
    reason=$(stderr_reason "$d/a b.txt" a_b.txt) ||
        fail "no 'cannot rename' line on stderr: $(head -n 2 "$ERR" | tr '\n' ' ')" || return 1
    check --json --fix --check-space --fix-space "$d" || return 1
    [ $STATUS -eq 1 ] || fail "JSON run: exit status $STATUS" || return 1
    json=$(json_reason "$d/a b.txt" a_b.txt) || fail "JSON: $json" || return 1
    [ "$json" = "$reason" ] || fail "JSON reason '$json', stderr reason '$reason'" || return 1
    differs "files" "$before_files" "$(listing "$d")" && return 1
    differs "contents" "$before_sums" "$(sums "$d")" && return 1
    DETAIL=$reason
}

# Made before the medium goes read-only; checked by op_read_only after.
prepare_read_only() {
    put "$1/ro/HOLIDAY PHOTO.JPG" "read-only holiday"
    put "$1/ro/IMG_0001.JPG" "read-only photo"
}

# On a read-only mount every repair fails, with its reason, and nothing changes.
op_read_only() {
    local d=$1/ro
    local before_files before_sums
    before_files=$(listing "$d") before_sums=$(sums "$d")
    local reasons=() json
    for form in text json; do
        if [ $form = json ]; then check --json --fix --check-space --fix-space --check-extension --fix-extension "$d"
        else check --fix --check-space --fix-space --check-extension --fix-extension "$d"; fi || return 1
        [ $STATUS -eq 1 ] || fail "$form run: exit status $STATUS" || return 1
        for pair in "HOLIDAY PHOTO.JPG:HOLIDAY_PHOTO.jpg:space,extension" "IMG_0001.JPG:IMG_0001.jpg:extension"; do
            local from=${pair%%:*} rest=${pair#*:} reason
            local to=${rest%%:*} rules=${rest#*:}
            reason=$(stderr_reason "$d/$from" "$to") ||
                fail "$form run: no 'cannot rename $from' line on stderr: $(head -n 2 "$ERR" | tr '\n' ' ')" || return 1
            grep -qi 'read-only' <<<"$reason" || fail "$form run: reason for $from: '$reason'" || return 1
            if [ $form = json ]; then
                json=$(json_reason "$d/$from" "$to") || fail "JSON: $json" || return 1
                [ "$json" = "$reason" ] || fail "JSON reason '$json', stderr reason '$reason'" || return 1
            else
                grep -qxF "must-be-renamed	$d/$from	$rules	$to" "$OUT" || fail "no must-be-renamed line for $from" || return 1
                reasons+=("$reason")
            fi
        done
    done
    differs "files" "$before_files" "$(listing "$d")" && return 1
    differs "contents" "$before_sums" "$(sums "$d")" && return 1
    DETAIL=${reasons[0]}
}

# tally BEFORE AFTER (sorted checksum lists of files with distinct contents):
# sets LOST (contents gone), DOUBLED (contents now under more than one name) and
# STRAY (files whose content was not there before, such as an empty file left
# under a new name).
tally() {
    LOST=$(LC_ALL=C comm -23 <(echo "$1") <(uniq <<<"$2") | grep -c .)
    DOUBLED=$(uniq -d <<<"$2" | grep -cxFf <(echo "$1"))
    STRAY=$(grep -vxFf <(echo "$1") <<<"$2" | grep -c .)
}

# The window on this medium: media_window makes its camera card in an empty
# folder (write) or finds it there on the read-only mount (read-only).
op_window() { # op_window FOLDER write|read-only
    if [ ! -x "$WINDOW" ]; then
        [ -n "${CI:-}" ] || { DETAIL="no $WINDOW (build the tests)"; return 77; }
        fail "no $WINDOW (build the tests)"
        return 1
    fi
    mkdir -p "$1" 2>/dev/null
    local log=$WORK/window.log
    VORLIX_MEDIA_DIR=$1 VORLIX_MEDIA_MODE=$2 QT_QPA_PLATFORM=offscreen timeout 120 "$WINDOW" >"$log" 2>&1
    local status=$?
    [ $status -eq 0 ] && return 0
    grep -E '^(FAIL!|   Actual|   Expected|   Loc)' "$log" >&2
    fail "exit status $status: $(grep -m 1 -A 2 '^FAIL!' "$log" | tr -s ' \n' ' ')"
}

# The card media_window checks on a read-only mount, as its write mode makes it.
prepare_window_card() {
    local c=$1/DCIM/100CANON
    mkdir -p "$c" && printf 'photo 1' >"$c/IMG_0001.JPG" && printf 'photo 2' >"$c/IMG_0002.JPG" &&
        printf 'holiday' >"$c/HOLIDAY PHOTO.JPG" && printf 'mine' >"$c/a b.txt" && printf 'other' >"$c/a_b.txt"
}

# The number of contents that stand in two separate files (not one file under two
# names: a hard link shares the inode; media without links have none).
copies() {
    (cd "$1" && find . -type f -printf '%i\t%p\n' | while IFS=$'\t' read -r inode path; do
        printf '%s %s\n' "$(sha256sum <"$path" | cut -c1-64)" "$inode"
    done) | sort -u | awk '{ files[$1]++ } END { for (h in files) if (files[h] > 1) n++; print n + 0 }'
}

renamed_some() { compgen -G "$1/K_*" >/dev/null || ! alive "$2"; }

# vorlix-check killed while it renames: every file is still there and none was
# copied (a file may keep a second name, a hard link, where the medium has
# links); the next full run finishes the repair and leaves nothing behind.
op_killed() {
    local d=$1/killed i
    mkdir -p "$d"
    for i in $(seq -w 1 $KILL_FILES); do printf 'kill %s\n' "$i" >"$d/K $i.txt"; done
    local before
    before=$(sums "$d")
    local killed=0
    for _ in 1 2 3; do
        "$CHECK" --fix --check-space --fix-space "$d" >/dev/null 2>&1 &
        local pid=$!
        wait_for 30 renamed_some "$d" "$pid"
        if alive "$pid"; then kill -KILL "$pid" && killed=$((killed + 1)); fi
        wait "$pid" 2>/dev/null
    done
    tally "$before" "$(sums "$d")"
    local copied
    copied=$(copies "$d")
    DETAIL="killed $killed of 3 runs mid-way; $(compgen -G "$d/K_*" | wc -l) of $KILL_FILES renamed; lost $LOST, doubled $DOUBLED ($copied copies), stray $STRAY"
    local killed_ok=0
    [ "$LOST" -eq 0 ] && [ "$copied" -eq 0 ] && killed_ok=1
    check --fix --check-space --fix-space "$d" || return 1
    tally "$before" "$(sums "$d")"
    local left
    left=$(listing "$d" | grep -cv '^f K_[0-9]*\.txt$')
    DETAIL="$DETAIL; then a full run: exit status $STATUS, lost $LOST, doubled $DOUBLED, stray $STRAY, other names $left"
    [ $STATUS -eq 0 ] || DETAIL="$DETAIL ($(head -n 1 "$ERR"))"
    [ $killed_ok -eq 1 ] && [ "$LOST$DOUBLED$STRAY$left" = 0000 ] && [ $STATUS -eq 0 ]
}

held() { [ -e "$1" ] || ! alive "$2"; }

# vorlix-check killed right after one change of its own: the passthrough holds
# the answer to the N-th create, link, rename or unlink while the program is
# killed. Then no file may be lost or copied (as in op_killed), and the next
# full run must finish every repair and leave nothing else behind.
op_killed_steps() { # op_killed_steps MOUNTPOINT MEDIUM
    local hold=$WORK/$2.hold step results=() failed=0
    for step in create:1 link:1 rename:1 rename:2 unlink:1; do
        local op=${step%:*} n=${step#*:} d=$1/step-${step/:/-}
        put "$d/HOLIDAY PHOTO.JPG" "step holiday"
        put "$d/IMG_0001.JPG" "step photo"
        local before
        before=$(sums "$d")
        echo "$n $step" >"$hold/hold-$op"
        "$CHECK" --fix --check-space --fix-space --check-extension --fix-extension "$d" >/dev/null 2>&1 &
        local pid=$!
        wait_for 30 held "$hold/held-$op" "$pid"
        local reached=0
        if [ -e "$hold/held-$op" ]; then
            kill -KILL "$pid" && reached=1 # dies as soon as the change is answered
        fi
        rm -f "$hold/hold-$op"
        wait "$pid" 2>/dev/null
        rm -f "$hold/held-$op"
        if [ $reached -eq 0 ]; then
            results+=("$op#$n not made")
            continue
        fi
        tally "$before" "$(sums "$d")"
        local copied
        copied=$(copies "$d")
        local after_kill="lost $LOST, doubled $DOUBLED ($copied copies)"
        local bad=$((LOST + copied))
        check --fix --check-space --fix-space --check-extension --fix-extension "$d" || return 1
        tally "$before" "$(sums "$d")"
        local names
        names=$(listing "$d" | tr '\n' ' ')
        if [ $bad -eq 0 ] && [ "$LOST$DOUBLED$STRAY" = 000 ] && [ $STATUS -eq 0 ] &&
            [ "$names" = "f HOLIDAY_PHOTO.jpg f IMG_0001.jpg " ]; then
            results+=("$op#$n ok ($after_kill)")
        else
            failed=1
            results+=("$op#$n: after the kill $after_kill; after a full run status $STATUS, names: $names")
        fi
    done
    DETAIL=$(printf '%s; ' "${results[@]}")
    DETAIL=${DETAIL%; }
    [ $failed -eq 0 ]
}

# race.py against vorlix-check --fix on this medium.
op_race() { # op_race MOUNTPOINT MODE TRIALS SECONDS
    local log=$WORK/race-$2.log
    "$PYTHON" "$here/race.py" --check "$CHECK" --dir "$1/race-$2" --mode "$2" --trials "$3" --seconds "$4" >"$log" 2>&1
    local status=$?
    cat "$log" >&2
    DETAIL=$(tail -n 1 "$log")
    [ $status -eq 0 ]
}

# A medium that cannot be mounted fails under CI and is skipped elsewhere.
unavailable() { # unavailable MEDIUM OPERATION WHY
    if [ -n "${CI:-}" ]; then
        say "FAILED: $(describe "$1"): $3 (under CI every medium must be mounted)"
        record "$1" "$2" FAIL "$3"
    else
        say "skipped: $(describe "$1"): $3"
        record "$1" "$2" skip "$3"
    fi
}

# One medium, from its image to its read-only mount.
test_medium() {
    local medium=$1 mnt=$WORK/$1.mnt
    mkdir -p "$mnt"
    MOUNT_ERROR="its image could not be made"
    if ! prepare_medium "$medium" || ! mount_medium "$medium" rw "$mnt"; then
        unavailable "$medium" mount "$MOUNT_ERROR"
        return
    fi
    say "$(describe "$medium")"
    # The window first, on a medium no other step has changed yet: fusefat has
    # been seen to spin for good on a rename after the journal step's many
    # renames and deletes in the same folder tree.
    run_op "$medium" "window" op_window "$mnt/window" write
    run_op "$medium" "scan repair" op_scan "$mnt"
    run_op "$medium" "case-only repair" op_case_only "$mnt"
    run_op "$medium" "blocked rename" op_blocked "$mnt"
    # fusefat spins for good (100 % of a processor, the caller waiting in the
    # kernel) on one of the renames --undo makes, also answering one request at
    # a time; the undo is tested on exFAT and the FUSE passthroughs instead.
    if [ "$medium" = fat ]; then
        ROWS+=("$(describe "$medium")"$'\t'"journal and undo"$'\t'"skip"$'\t'"fusefat hangs on a rename of the undo")
    else
        run_op "$medium" "journal and undo" op_undo "$mnt"
    fi
    run_op "$medium" "killed run" op_killed "$mnt"
    case $medium in
    pass*) run_op "$medium" "killed at each step" op_killed_steps "$mnt" "$medium" ;;
    esac
    case $medium in
    passthrough) # links: a save under the new name can always be left alone
        run_op "$medium" "race: save NOTE.txt" op_race "$mnt" save-new 300 20 ;;
    passthrough-nolinks)
        run_op "$medium" "race: save NOTE.TXT" op_race "$mnt" save 300 60
        run_op "$medium" "race: folder swap" op_race "$mnt" swap 200 15 ;;
    passthrough-nolinks-icase)
        run_op "$medium" "race: save NOTE.TXT" op_race "$mnt" save 300 30
        run_op "$medium" "race: folder swap" op_race "$mnt" swap 200 15 ;;
    esac
    prepare_read_only "$mnt"
    prepare_window_card "$mnt/window-ro"
    [ "$medium" = tmpfs ] || unmount "$mnt"
    if ! mount_medium "$medium" ro "$mnt"; then
        unavailable "$medium" "read-only mount" "$MOUNT_ERROR"
        return
    fi
    run_op "$medium" "read-only mount" op_read_only "$mnt"
    run_op "$medium" "window, read-only" op_window "$mnt/window-ro" read-only
    unmount "$mnt"
}

now() { date +%s%N; }
rate() { awk -v n="$1" -v ns="$2" 'BEGIN { printf "%.0f", (ns > 0 ? n / (ns / 1e9) : 0) }'; }

# The files of a rate folder under their new names with their own contents.
renamed_in() {
    (cd "$1" && compgen -G 'F_*.TXT' >/dev/null && grep -H '' F_*.TXT) |
        awk -F: '{ n = $1; gsub(/[^0-9]/, "", n) } $2 == "rate " n { done++ } END { print done + 0 }'
}

# RATE_FILES renames on the FAT image, by vorlix-check --fix and by mv in a
# loop, each on its own fresh set. The files are put in the image by mtools,
# since fusefat takes long to create many files in one folder.
op_rate() {
    local src=$WORK/rate-src image=$WORK/rate.img mnt=$WORK/rate.mnt i
    mkdir -p "$src/vorlix" "$src/mv" "$mnt"
    for i in $(seq -w 1 "$RATE_FILES"); do
        printf 'rate %s\n' "$i" >"$src/vorlix/F $i.TXT"
        printf 'rate %s\n' "$i" >"$src/mv/F $i.TXT"
    done
    mkfs.fat -C "$image" 65536 >/dev/null && mcopy -i "$image" -s "$src/vorlix" "$src/mv" ::/ ||
        fail "the FAT image could not be filled" || return 1
    MOUNT_ERROR=""
    start_daemon "$mnt" "$WORK/rate.log" fusefat -f -o rw+ "$image" "$mnt" || fail "$MOUNT_ERROR" || return 1
    local before t0 t1 t2 f name
    before=$(sums "$mnt/vorlix")
    t0=$(now)
    timeout 60 "$CHECK" --fix --check-space --fix-space "$mnt/vorlix" >"$WORK/out" 2>"$WORK/err"
    local status=$?
    t1=$(now)
    for f in "$mnt"/mv/*; do
        name=${f##*/}
        mv -n -- "$f" "$mnt/mv/${name// /_}"
    done
    t2=$(now)
    local done_vorlix done_mv r_vorlix r_mv
    done_vorlix=$(renamed_in "$mnt/vorlix")
    done_mv=$(renamed_in "$mnt/mv")
    r_vorlix=$(rate "$done_vorlix" $((t1 - t0)))
    r_mv=$(rate "$done_mv" $((t2 - t1)))
    DETAIL="vorlix-check --fix $r_vorlix renames/s ($done_vorlix done), mv loop $r_mv/s ($done_mv done), ratio $(awk -v a="$r_vorlix" -v b="$r_mv" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    [ $status -ne 124 ] || DETAIL="$DETAIL; vorlix-check stopped after 60 s"
    say "rename speed on FAT (fusefat), $RATE_FILES files: $DETAIL"
    tally "$before" "$(sums "$mnt/vorlix")"
    unmount "$mnt"
    [ "$LOST$DOUBLED$STRAY" = 000 ] || fail "$DETAIL; lost $LOST, doubled $DOUBLED, stray $STRAY" || return 1
    [ "$done_vorlix" -eq "$RATE_FILES" ] || fail "$DETAIL; vorlix-check renamed $done_vorlix of $RATE_FILES"
}

# ---------------------------------------------------------------- run

say "vorlix-check: $CHECK; workspace $WORK"
started=$(now)
for medium in "${MEDIA[@]}"; do
    if [ "$medium" = speed ]; then run_op fat "$RATE_FILES renames (speed)" op_rate; else test_medium "$medium"; fi
done

printf '\n%-38s %-20s %-5s %s\n' "medium" "operation" "" "reason shown, or what failed"
for row in "${ROWS[@]}"; do
    IFS=$'\t' read -r medium operation result detail <<<"$row"
    printf '%-38s %-20s %-5s %s\n' "$medium" "$operation" "$result" "$detail"
done
count() { printf '%s\n' "${ROWS[@]}" | awk -F '\t' -v r="$1" '$3 == r' | wc -l; }
printf 'media: %d passed, %d failed, %d skipped\n' "$(count ok)" "$(count FAIL)" "$(count skip)"
printf 'media suite: %s in %d s\n' "$([ $FAILED -eq 0 ] && echo passed || echo FAILED)" $((($(now) - started) / 1000000000))
exit $FAILED
