#!/usr/bin/env bash
# The package check: install rules, validators, the Debian package, and the
# installed programs run from that package.
#   scripts/package-test.sh [--install | --no-install] [BUILD_DIR]
# BUILD_DIR (default build/) is a build made by scripts/setup.sh; nothing is
# rebuilt. The steps:
#   1. cmake --install into a temporary prefix; the installed files are listed;
#      desktop-file-validate, appstreamcli validate --no-net and a man page lint
#      must pass.
#   2. cpack makes the Debian package; its control data and contents are listed
#      and checked.
#   3. Only on a throwaway machine (CI=true, or --install): the package is
#      installed with apt-get, the installed vorlix-check shows its version and
#      scans a small tree without changing it, the installed vorlix starts under
#      Xvfb until its window shows and is closed through its Exit menu item,
#      leaving its settings in the user's configuration folder; then the package
#      is removed again. Needs root (or sudo).
# Ends non-zero at the first failing step.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The check-only scan of vorlix-check (step 3), on a tree holding the files named
# below: without --fix it only proposes names. Adjust here when the program's
# options change. The scan must end with status 0 or 1 (1: some file must be
# renamed), name the file with a space, and leave the tree as it was.
check_scan_args=(--recursive --check-space --fix-space)

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}
step() {
  echo
  echo "== $*  [${SECONDS}s]"
}

# ---------------------------------------------------------------- the GUI check
# Runs inside xvfb-run: starts the installed vorlix, waits for its window, closes
# it the way a user does, so that it saves its settings.
if [ "${1:-}" = "--gui-check" ]; then
  home=$2
  log="$home/vorlix.log"
  /usr/bin/vorlix >"$log" 2>&1 &
  pid=$!
  if ! window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Vorlix - ' 2>/dev/null | head -n 1) ||
    [ -z "$window" ]; then
    kill "$pid" 2>/dev/null || true
    cat "$log" >&2
    fail "the window of the installed vorlix did not show within 30 s"
  fi
  echo "window shows: \"$(xdotool getwindowname "$window")\", $(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p')"
  icon=$(xprop -id "$window" _NET_WM_ICON)
  grep -q 'Icon (16 x 16)' <<<"$icon" || fail "the window carries no 16 x 16 icon"
  echo "window icon sizes: $(grep -o 'Icon ([0-9]* x [0-9]*)' <<<"$icon" | sed 's/Icon (\(.*\))/\1/' | paste -sd, -)"
  # Exit through the menu (Alt+X), as a user would: the settings are written at close.
  # A key pressed before the window has taken the focus is lost: try again.
  for _ in 1 2 3; do
    xdotool windowfocus --sync "$window" 2>/dev/null || true
    xdotool key --clearmodifiers alt+x
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break 2
      sleep 0.1
    done
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    cat "$log" >&2
    fail "the installed vorlix did not end after Exit (an error box may be open)"
  fi
  wait "$pid" || fail "the installed vorlix ended with status $?"
  exit 0
fi

system_install=0
[ "${CI:-}" = "true" ] && system_install=1
case "${1:-}" in
  --install) system_install=1; shift ;;
  --no-install) system_install=0; shift ;;
esac
build=$(cd "${1:-$top/build}" && pwd)
[ -x "$build/vorlix" ] || fail "$build/vorlix is missing: build first (scripts/setup.sh)"

packages=(desktop-file-utils appstream groff-base dpkg-dev)
[ $system_install -eq 1 ] && packages+=(xvfb xauth xdotool x11-utils)
"$top/scripts/install-packages.sh" "${packages[@]}"

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
work=$(mktemp -d)
installed_package=0
cleanup() {
  if [ $installed_package -eq 1 ]; then
    echo "package-test: removing the package after a failure" >&2
    "${sudo_cmd[@]}" apt-get remove -y -qq vorlix >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- 1. install rules
step "cmake --install into a temporary prefix"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -type f | sort | sed 's|^\./|  |')
expected=(bin/vorlix share/applications/org.example.Vorlix.desktop
          share/metainfo/org.example.Vorlix.metainfo.xml share/man/man1/vorlix.1.gz
          share/icons/hicolor/scalable/apps/org.example.Vorlix.svg)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/org.example.Vorlix.png")
done
programs=(vorlix)
if [ -x "$build/vorlix-check" ]; then
  programs+=(vorlix-check)
  expected+=(bin/vorlix-check share/man/man1/vorlix-check.1.gz)
fi
for f in "${expected[@]}"; do
  [ -f "$prefix/$f" ] || fail "cmake --install did not install $f"
done

step "validators"
desktop-file-validate "$prefix/share/applications/org.example.Vorlix.desktop" ||
  fail "desktop-file-validate"
echo "desktop-file-validate: clean"
appstreamcli validate --no-net "$prefix/share/metainfo/org.example.Vorlix.metainfo.xml" ||
  fail "appstreamcli validate --no-net"
for p in "${programs[@]}"; do
  # Any groff warning fails the page.
  lint=$(gzip -dc "$prefix/share/man/man1/$p.1.gz" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$lint" ] || fail "man page $p.1: $lint"
  echo "man page $p.1: clean"
done

# ---------------------------------------------------------------- 2. the package
step "the Debian package"
rm -f "$build"/vorlix_*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$build"/vorlix_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single vorlix_*.deb"
deb=${debs[0]}
echo "$(basename "$deb"), $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends Installed-Size
dpkg-deb --contents "$deb" | awk '{print "  " $1, $2, $6}' | grep -v '/$'
depends=$(dpkg-deb --field "$deb" Depends)
for d in libqt6core6 libqt6gui6 libqt6widgets6 libjpeg62-turbo libicu; do
  grep -q "$d" <<<"$depends" || fail "the package does not depend on $d"
done
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in "${expected[@]}"; do
  grep -qx "./usr/$f" <<<"$contents" || fail "the package lacks /usr/$f"
done

# ---------------------------------------------------------------- 3. installed
if [ $system_install -eq 0 ]; then
  step "installing the package: skipped (it changes the system; runs when CI=true or with --install)"
  exit 0
fi
dpkg-query -W -f='${Status}' vorlix 2>/dev/null | grep -q 'install ok installed' &&
  echo "package-test: note: a vorlix package was installed already; it is replaced and removed"

step "apt-get install ./$(basename "$deb")"
# apt reads the file as its own user: give it a folder it may enter.
mkdir -p "$work/deb" && cp "$deb" "$work/deb/" && chmod 755 "$work" "$work/deb"
installed_package=1
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$work/deb/$(basename "$deb")" \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; }
dpkg-query -W -f='installed: ${Package} ${Version}\n' vorlix
[ -x /usr/bin/vorlix ] || fail "/usr/bin/vorlix is not there after installing"

if [ -x /usr/bin/vorlix-check ]; then
  step "installed vorlix-check"
  /usr/bin/vorlix-check --version || fail "vorlix-check --version"
  tree="$work/tree"
  mkdir -p "$tree/sub"
  : >"$tree/plain_name.txt"
  : >"$tree/has space.txt"
  : >"$tree/sub/another one.jpg"
  before=$(cd "$tree" && find . | sort)
  rc=0
  out=$(/usr/bin/vorlix-check "${check_scan_args[@]}" "$tree" 2>&1) || rc=$?
  echo "vorlix-check ${check_scan_args[*]} $tree  (status $rc)"
  sed 's/^/  /' <<<"$out"
  [ $rc -le 1 ] || fail "the scan ended with status $rc"
  grep -q "has space" <<<"$out" || fail "the scan did not report \"has space.txt\""
  [ "$(cd "$tree" && find . | sort)" = "$before" ] || fail "the check-only scan changed the tree"
else
  step "installed vorlix-check: skipped, the package has no /usr/bin/vorlix-check (this build has no vorlix-check target)"
fi

step "installed vorlix under Xvfb"
home="$work/home"
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
env -i PATH="$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/runtime" \
  QT_QPA_PLATFORM=xcb LANG=C.UTF-8 \
  xvfb-run -a -s "-screen 0 1280x800x24" "$0" --gui-check "$home"
settings="$home/.config/Vorlix/Vorlix.ini"
[ -f "$settings" ] || fail "the installed vorlix left no $settings"
[ ! -e /usr/bin/Vorlix.ini ] || fail "the installed vorlix wrote /usr/bin/Vorlix.ini"
echo "settings kept per user: ~/.config/Vorlix/Vorlix.ini ($(grep -c '=' "$settings") values, sections: $(grep -o '^\[[^]]*\]' "$settings" | tr '\n' ' '))"

step "apt-get remove vorlix"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq vorlix >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get remove"; }
installed_package=0
[ ! -e /usr/bin/vorlix ] || fail "/usr/bin/vorlix is still there after removing the package"
echo "removed; /usr/bin/vorlix is gone"
echo
echo "package-test: all steps passed"
