#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each one for SECONDS on a copy of its seed
# corpus from fuzz/corpus/<target>/, so the repository is left untouched.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 60 seconds, every target)
# Targets: ini rules version jpeg. FUZZ_JOBS=N runs N targets at a time.
# Inputs that crash are kept in build-fuzz/findings/<target>/; the script then
# ends non-zero. Each finding belongs in a regression test once it is fixed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(ini rules version jpeg)
jobs=${FUZZ_JOBS:-1}
out="$top/build-fuzz"

packages=(clang libclang-rt-14-dev pkg-config qt6-base-dev libjpeg-dev)
"$top/scripts/install-packages.sh" "${packages[@]}"

cxx=$(command -v clang++ || command -v clang++-14)
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fPIC
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$top/src")
read -r -a qt_core <<<"$(pkg-config --cflags --libs Qt6Core)"
read -r -a qt_gui <<<"$(pkg-config --cflags --libs Qt6Gui Qt6Core)"

# The project sources each target links, and what else it needs.
sources_of() {
  case "$1" in
    ini) echo "src/settings/IniFile.cpp" ;;
    rules) echo "src/rules/FilenameRules.cpp" ;;
    version) echo "src/about/FileVersionUtils.cpp" ;;
    jpeg) echo "src/about/JpegDecoder.cpp" ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}
libs_of() {
  case "$1" in
    ini | version) echo "${qt_core[*]}" ;;
    rules) echo "" ;;
    jpeg) echo "${qt_gui[*]} -ljpeg" ;;
  esac
}

mkdir -p "$out"
for t in "${targets[@]}"; do
  srcs=()
  for s in $(sources_of "$t"); do srcs+=("$top/$s"); done
  read -r -a libs <<<"$(libs_of "$t")"
  echo "Building fuzz_$t"
  "$cxx" "${flags[@]}" "$top/fuzz/fuzz_$t.cpp" "${srcs[@]}" "${libs[@]}" -o "$out/fuzz_$t"
done

# Runs one target; prints one summary line; the return value tells whether it found something.
run_one() {
  local t=$1 work findings log rc
  work=$(mktemp -d)
  findings="$out/findings/$t"
  log="$out/fuzz_$t.log"
  mkdir -p "$findings"
  cp -r "$top/fuzz/corpus/$t/." "$work/"
  rc=0
  (cd "$work" && "$out/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$work" >"$log" 2>&1) || rc=$?
  local execs corpus
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(find "$work" -type f | wc -l)
  rm -rf "$work"
  if [ $rc -eq 0 ]; then
    echo "fuzz_$t: ${seconds}s, ${execs:-?} runs, corpus $corpus inputs, no finding"
  else
    echo "fuzz_$t: FINDING after ${execs:-?} runs (exit $rc); input in $findings, log $log"
    grep -m3 -E 'ERROR|broken|runtime error' "$log" || true
  fi
  return $rc
}

status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
