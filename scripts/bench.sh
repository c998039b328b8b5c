#!/usr/bin/env bash
# Runs the benchmark program several times per tree size and locale and prints the
# median of each figure. Trees are generated once and kept for later runs.
#   scripts/bench.sh [BUILD_DIR]
# Environment:
#   BENCH_SIZES    tree sizes (default "200000 1000000")
#   BENCH_RUNS     runs per size and locale (default 5)
#   BENCH_LOCALES  locales to run in (default "C de_DE.UTF-8")
#   BENCH_DIR      where the trees are kept (default /tmp/vorlix-bench)
#   BENCH_BIN      the benchmark program (default BUILD_DIR/bench/vorlix_bench)
#   BENCH_RENAME   1: also time a renaming scan against a plain rename loop on
#                  fresh copies of the smallest size (default 1)
#   BENCH_WARM     1 (default): the figures above, with the caches warm
#   BENCH_COLD     1 (default): cold caches: the largest size, the caches
#                  dropped before every timing (root only: writes
#                  /proc/sys/vm/drop_caches), BENCH_RUNS rounds of find, the
#                  engine and the window in one run, and their medians
#   BENCH_LATENCY  1 (default): slow storage: the smallest size seen through
#                  bench/slowfs, a FUSE passthrough that delays every directory
#                  listing by BENCH_DELAY_MS (default 1), BENCH_RUNS rounds
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$top/build"}
sizes=${BENCH_SIZES:-"200000 1000000"}
runs=${BENCH_RUNS:-5}
locales=${BENCH_LOCALES:-"C de_DE.UTF-8"}
dir=${BENCH_DIR:-/tmp/vorlix-bench}
bin=${BENCH_BIN:-"$build/bench/vorlix_bench"}
rename=${BENCH_RENAME:-1}
warm=${BENCH_WARM:-1}
cold=${BENCH_COLD:-1}
latency=${BENCH_LATENCY:-1}
delay_ms=${BENCH_DELAY_MS:-1}

if [ ! -x "$bin" ]; then
  "$top/scripts/setup.sh" "$build"
fi

# A locale other than C must exist on this machine: generate it when it is missing.
for loc in $locales; do
  [ "$loc" = C ] && continue
  norm=$(echo "$loc" | sed 's/UTF-8/utf8/')
  if ! locale -a | grep -qx "$norm"; then
    "$top/scripts/install-packages.sh" locales
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" sed -i "s/^# *\($loc .*\)/\1/" /etc/locale.gen
    grep -q "^$loc " /etc/locale.gen || echo "$loc UTF-8" | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo_cmd[@]}" locale-gen >/dev/null
  fi
done

mkdir -p "$dir"
out=$(mktemp)
trap 'rm -f "$out"' EXIT

median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print "-"; else if (NR % 2) print v[(NR+1)/2]; else printf "%.3f\n", (v[NR/2]+v[NR/2+1])/2}'; }
# field FILE KEY: the first number after "KEY" on each matching line
# (a locale with a decimal comma prints "1,23")
field() { grep -F "$2" "$1" | sed -E "s/.*$3 *([0-9.,]+).*/\1/" | tr ',' '.'; }

smallest=$(echo $sizes | tr ' ' '\n' | sort -n | head -1)
largest=$(echo $sizes | tr ' ' '\n' | sort -n | tail -1)
[ "$warm" = 1 ] || sizes=""
for size in $sizes; do
  for loc in $locales; do
    : >"$out"
    for i in $(seq 1 "$runs"); do
      args=("$size" "$dir/tree-$size")
      [ "$rename" = 1 ] && [ "$size" = "$smallest" ] && [ "$loc" = C ] && args+=(--rename)
      LC_ALL=$loc LANG=$loc "$bin" "${args[@]}" >"$out.run" 2>/dev/null || { echo "run failed:"; cat "$out.run"; exit 1; }
      cat "$out.run" >>"$out"
      printf '  %s %s run %d: scan/find %s, engine/find %s, bytes/file %s, pause %s ms, machine stall %s ms\n' \
        "$size" "$loc" "$i" "$(field "$out.run" 'scan / find ratio' 'ratio')" "$(field "$out.run" 'engine seconds' 'find')" \
        "$(field "$out.run" 'bytes per listed' '\(')" "$(field "$out.run" 'longest pause ms' 'ms')" \
        "$(field "$out.run" 'machine stalls' 'longest')"
    done
    rm -f "$out.run"
    echo "== $size files, locale $loc, median of $runs runs"
    echo "   find s             $(field "$out" 'find wall seconds' 'seconds' | median)"
    echo "   engine / find      $(field "$out" 'engine seconds' 'find' | median)"
    echo "   window / find      $(field "$out" 'scan / find ratio' 'ratio' | median)"
    echo "   list alone / find  $(field "$out" 'list alone seconds' 'find' | median)"
    if grep -q 'cpu scan / find' "$out"; then
      echo "   cpu engine / find  $(field "$out" 'cpu engine / find' 'find' | median)"
      echo "   cpu window / find  $(field "$out" 'cpu scan / find' 'find' | median)"
      echo "   longest pause cpu  $(field "$out" 'longest pause cpu' 'cpu' | median) ms (worst $(field "$out" 'longest pause cpu' 'cpu' | sort -g | tail -1))"
    fi
    echo "   peak memory MiB    $(field "$out" 'peak memory MiB' 'MiB' | median)"
    echo "   bytes / listed     $(field "$out" 'bytes per listed' '\(' | median)"
    echo "   longest pause ms   $(field "$out" 'longest pause ms' 'ms' | median) (worst $(field "$out" 'longest pause ms' 'ms' | sort -g | tail -1))"
    echo "   pause less stalls  $(field "$out" 'pause less stalls' 'stalls' | median) ms (worst $(field "$out" 'pause less stalls' 'stalls' | sort -g | tail -1))"
    echo "   program's steps    $(field "$out" 'where every scan had one' 'longest' | tr '\n' ' ')(each run: the longest step over 2 ms that every scan had at the same entry; 0: none)"
    echo "   pauses over 16 ms  $(field "$out" 'pauses over 16 ms' 'ms' | tr '\n' ' ')(each run)"
    echo "   machine stalls ms  $(field "$out" 'machine stalls' 'longest' | tr '\n' ' ')(each run: the longest stall of an idle loop after the scan)"
    echo "   load average       $(cut -d' ' -f1-3 /proc/loadavg)"
    if grep -q 'renames per second' "$out"; then
      echo "   renames/s vorlix   $(field "$out" 'renames per second vorlix' 'vorlix' | median)"
      echo "   renames/s loop     $(field "$out" 'renames per second loop' 'loop' | median)"
      echo "   vorlix / loop      $(field "$out" 'rename rate ratio' 'ratio' | median)"
    fi
  done
done

# Slow storage: find, the engine (reading ahead, and one directory at a time)
# and the window on the same tree in the same run, BENCH_RUNS rounds each.
slow_summary() { grep -E 'medians|/ find|read-ahead|CANNOT|did not see' "$1" | sed 's/^/   /'; }

if [ "$cold" = 1 ]; then
  echo "== cold caches: $largest files, caches dropped before every timing, $runs rounds"
  if [ "$(id -u)" -ne 0 ]; then
    echo "   NOT MEASURED: dropping the caches takes root (/proc/sys/vm/drop_caches); run as root"
  else
    "$bin" generate "$largest" "$dir/tree-$largest" >/dev/null 2>&1
    BENCH_ROUNDS=$runs "$bin" cold "$largest" "$dir/tree-$largest" 2>/dev/null | tee "$out.cold" | sed 's/^/  /' || true
    slow_summary "$out.cold"
    echo "   load average       $(cut -d' ' -f1-3 /proc/loadavg)"
    rm -f "$out.cold"
  fi
fi

if [ "$latency" = 1 ]; then
  echo "== slow storage: $smallest files through a FUSE mount that delays each directory listing by $delay_ms ms, $runs rounds"
  "$top/scripts/install-packages.sh" fuse3 libfuse3-dev pkg-config gcc
  slowfs="$(dirname "$bin")/slowfs"
  if [ ! -x "$slowfs" ] || [ "$top/bench/slowfs.c" -nt "$slowfs" ]; then
    cc -O2 -Wall -Wextra -o "$slowfs" "$top/bench/slowfs.c" $(pkg-config --cflags --libs fuse3)
  fi
  "$bin" generate "$smallest" "$dir/tree-$smallest" >/dev/null 2>&1
  mnt="$dir/slow-$smallest"
  mkdir -p "$mnt"
  unmount_slow() { umount "$mnt" 2>/dev/null || fusermount3 -u "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true; }
  mountpoint -q "$mnt" && unmount_slow
  "$slowfs" --delay-ms "$delay_ms" "$dir/tree-$smallest" "$mnt" 2>"$out.slowfs" &
  slowfs_pid=$!
  trap 'unmount_slow; rm -f "$out" "$out.slowfs"' EXIT
  for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.1; done
  if ! mountpoint -q "$mnt"; then
    echo "   NOT MEASURED: the slow mount did not come up: $(cat "$out.slowfs")"
  else
    BENCH_ROUNDS=$runs "$bin" latency "$smallest" "$mnt" 2>/dev/null | tee "$out.latency" | sed 's/^/  /' || true
    slow_summary "$out.latency"
    echo "   load average       $(cut -d' ' -f1-3 /proc/loadavg)"
    rm -f "$out.latency"
    unmount_slow
  fi
  wait "$slowfs_pid" 2>/dev/null || true
fi
