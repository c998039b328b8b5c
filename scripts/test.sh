#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite headless, twice:
# a normal build (build/), then a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan/), where any memory misuse, undefined
# behaviour or leak ends the test that caused it. After the normal suite,
# scripts/package-test.sh checks the install rules and the Debian package (and,
# under CI, installs the package, runs its programs and removes it).
#   scripts/test.sh           both suites
#   scripts/test.sh --quick   the normal suite only
# Ends non-zero on any build or test failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1

build="$top/build"
"$top/scripts/setup.sh" "$build"
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)")
# The real binary under Xvfb and openbox (installs what it needs, says what when it cannot).
"$top/tests/e2e/run.sh" "$build/vorlix"
"$top/tests/media/run.sh" "$build/vorlix-check" # vorlix-check on FAT, exFAT, NTFS, tmpfs and FUSE passthroughs (root, /dev/fuse)
# The real pre-commit framework with the repository's hook definitions.
"$top/tests/precommit/run.sh" "$build/vorlix-check"
# Install rules, validators and the Debian package from that build; under CI
# also the package installed, its programs run, and removed again.
"$top/scripts/package-test.sh" "$build"
[ $quick -eq 1 ] && exit 0

# -O1 keeps the instrumented build and its run quick; the benchmark is left out.
asan="$top/build-asan"
"$top/scripts/setup.sh" "$asan" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DVORLIX_SANITIZE=ON -DVORLIX_BUILD_BENCH=OFF
# Leaks are looked for; tests/lsan.supp names the few that the system libraries
# leave at exit on purpose. Tests that start child processes pass these on.
export ASAN_OPTIONS="halt_on_error=1:print_stacktrace=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
(cd "$asan" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)")
