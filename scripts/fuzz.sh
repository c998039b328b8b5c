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

packages=(cmake clang libclang-rt-14-dev pkg-config qt6-base-dev libjpeg-dev libicu-dev)
"$top/scripts/install-packages.sh" "${packages[@]}"

cxx=$(command -v clang++ || command -v clang++-14)
cc=$(command -v clang || command -v clang-14)
# The targets are CMake targets on the core (and the JPEG decoder), built with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S "$top" -B "$out" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DVORLIX_FUZZ=ON -DBUILD_TESTING=OFF -DVORLIX_BUILD_BENCH=OFF >/dev/null
fuzz_targets=()
for t in "${targets[@]}"; do
  case "$t" in
    ini | rules | version | jpeg) fuzz_targets+=("fuzz_$t") ;;
    *) echo "unknown fuzz target: $t" >&2; exit 2 ;;
  esac
done
cmake --build "$out" -j "$(nproc)" --target "${fuzz_targets[@]}"
mkdir -p "$out/findings"

run_one() {
  local t=$1 work findings log rc
  work=$(mktemp -d)
  findings="$out/findings/$t"
  log="$out/fuzz_$t.log"
  mkdir -p "$findings"
  cp -r "$top/fuzz/corpus/$t/." "$work/"
  rc=0
  (cd "$work" && "$out/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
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
