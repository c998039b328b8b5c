#!/usr/bin/env bash
# vorlix-check measured against itself and against find, each pair in one run:
#   1. --fix on FIX_FILES files (default 100,000), with and without --journal:
#      renames per second, and what the journal costs (target: at most 20 %).
#   2. vorlix-check -r -a printing every path of a LIST_FILES tree (default
#      1,000,000) beside find printing every path (target: at most 1.3 times).
# Each is run REPEAT times (default 3), alternating, and the best times are
# compared. The trees are made under CHECK_BENCH_WORK (default a new folder in
# $TMPDIR, removed at the end); a tree made there before is used again.
#   bench/check_bench.sh [path/to/vorlix-check]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
check=$(realpath "${1:-$top/build/vorlix-check}")
fix_files=${FIX_FILES:-100000}
list_files=${LIST_FILES:-1000000}
repeat=${REPEAT:-3}
if [ -n "${CHECK_BENCH_WORK:-}" ]; then
    work=$CHECK_BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/check-bench.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
command -v python3 >/dev/null || "$top/scripts/install-packages.sh" python3

python3 - "$check" "$work" "$fix_files" "$list_files" "$repeat" <<'EOF'
import os, resource, shutil, subprocess, sys, time

check, work, fix_files, list_files, repeat = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])

def make_tree(root, files, name):
    """files files, a thousand per folder, named name % number; made once."""
    if os.path.exists(os.path.join(root, ".complete")):
        return
    shutil.rmtree(root, ignore_errors=True)
    for n in range(files):
        folder = os.path.join(root, "d%03d" % (n // 100000), "s%03d" % (n // 1000 % 100))
        if n % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        os.close(os.open(os.path.join(folder, name % n), os.O_CREAT | os.O_WRONLY, 0o644))
    open(os.path.join(root, ".complete"), "w").close()

def run(args, out=os.devnull, ok=(0, 1)):
    """Wall and CPU seconds of one run, its output to out."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(out, "wb") as sink:
        status = subprocess.run(args, stdout=sink, stderr=subprocess.PIPE).returncode
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if status not in ok:
        sys.exit("check bench: %s ended with %d" % (" ".join(args), status))
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

def count(root, text):
    return sum(sum(text in n for n in names) for _, _, names in os.walk(root))

# 1. --fix with and without the journal: a space in every name becomes "_", and
#    the tree is put back between runs (by the undo, or by the reverse replace).
fix_tree = os.path.join(work, "fix")
make_tree(fix_tree, fix_files, "f %07d.txt")
fix = [check, "--fix", "-r", "--check-space", "--fix-space", fix_tree]
back = [check, "--fix", "-r", "--replace", "_", "--with", " ", fix_tree]
plain, journalled, undo = [], [], []
for i in range(repeat):
    plain.append(run(fix))
    assert count(fix_tree, " ") == 0, "the fix left names with spaces"
    run(back)
    journal = os.path.join(work, "journal-%d" % i)
    journalled.append(run(fix[:2] + ["--journal", journal] + fix[2:]))
    undo.append(run([check, "--undo", journal]))
    assert count(fix_tree, "_") == 0, "the undo left names with underscores"
    os.unlink(journal)
best = lambda runs, k: min(r[k] for r in runs)
print("--fix, %d files: %.0f renames/s without journal, %.0f with --journal: cost %+.1f %% (CPU %+.1f %%), "
      "target at most 20 %%; --undo %.0f renames/s"
      % (fix_files, fix_files / best(plain, 0), fix_files / best(journalled, 0),
         (best(journalled, 0) / best(plain, 0) - 1) * 100, (best(journalled, 1) / best(plain, 1) - 1) * 100,
         fix_files / best(undo, 0)))

# 2. Every path printed: vorlix-check -r -a beside find, both into a file.
list_tree = os.path.join(work, "list")
make_tree(list_tree, list_files, "file_%07d.txt")
out = os.path.join(work, "out")
walls, cpus = {"find": [], "check": []}, {"find": [], "check": []}
for _ in range(repeat):
    for name, args in (("find", ["find", list_tree]), ("check", [check, "-r", "-a", list_tree])):
        wall, cpu = run(args, out)
        walls[name].append(wall)
        cpus[name].append(cpu)
os.unlink(out)
print("%d paths printed: find %.2f s (%.2f s CPU), vorlix-check -r -a %.2f s (%.2f s CPU): %.2f times (CPU %.2f), "
      "target at most 1.3" % (list_files, min(walls["find"]), min(cpus["find"]), min(walls["check"]),
                              min(cpus["check"]), min(walls["check"]) / min(walls["find"]),
                              min(cpus["check"]) / min(cpus["find"])))
EOF
