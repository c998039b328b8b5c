#!/usr/bin/env bash
# The real pre-commit framework with this repository's hook definitions
# (.pre-commit-hooks.yaml), in a throwaway git repository: a commit that adds a
# badly named file is refused with the finding, a well named one goes through;
# the tree hook does the same for the whole tree.
#   tests/precommit/run.sh [PATH/TO/vorlix-check]
# The hooks are taken from the working tree as it is (pre-commit try-repo), so
# uncommitted hook definitions are tested too. Ends non-zero when a case fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
check=$(realpath "${1:-$top/build/vorlix-check}")
[ -x "$check" ] || { echo "pre-commit test: no vorlix-check at $check (build first)" >&2; exit 2; }
"$top/scripts/install-packages.sh" pre-commit git >/dev/null || { echo "pre-commit test: cannot install pre-commit" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$(dirname "$check"):$PATH" PRE_COMMIT_HOME="$work/cache" HOME="$work"
git config --global user.email test@example.org
git config --global user.name "pre-commit test"
git config --global init.defaultBranch main
git config --global --add safe.directory '*'
repo="$work/repo"
git init -q "$repo" && cd "$repo" || exit 2

passed=0
failed=0
result() { # result NAME EXPECTED-STATUS STATUS OUTPUT-FILE [TEXT-THAT-MUST-SHOW]
    local ok=1
    [ "$3" -eq "$2" ] || ok=0
    if [ -n "${5:-}" ] && ! grep -qF -- "$5" "$4"; then ok=0; fi
    if [ $ok -eq 1 ]; then
        passed=$((passed + 1)); echo "ok    $1"
    else
        failed=$((failed + 1)); echo "FAIL  $1 (status $3, expected $2)"; sed 's/^/      /' "$4"
    fi
}

# try-repo runs a hook from the working tree of this repository on the staged files.
run_hook() { # run_hook HOOK-ID OUTPUT-FILE
    pre-commit try-repo "$top" "$1" >"$2" 2>&1
}

mkdir -p docs
printf 'good\n' >docs/Good_name.txt
git add docs/Good_name.txt
run_hook vorlix-check "$work/good.out"; status=$?
result "files hook: a well named file passes" 0 $status "$work/good.out"
git commit -q -m "a good name" --no-verify

printf 'bad\n' >"docs/Holiday PHOTO.JPG"
git add "docs/Holiday PHOTO.JPG"
run_hook vorlix-check "$work/bad.out"; status=$?
result "files hook: a bad name is refused with the finding" 1 $status "$work/bad.out" \
    "must-be-renamed	docs/Holiday PHOTO.JPG	"
echo "---- pre-commit's output for the refused commit:"; cat "$work/bad.out"; echo "----"
run_hook vorlix-check-tree "$work/tree.out"; status=$?
result "tree hook: the bad name is found in the tree, .git left out" 1 $status "$work/tree.out" \
    "must-be-renamed	./docs/Holiday PHOTO.JPG"
if grep -q '\.git/' "$work/tree.out"; then
    failed=$((failed + 1)); echo "FAIL  tree hook walked into .git"
fi

git rm -q --cached "docs/Holiday PHOTO.JPG" && rm "docs/Holiday PHOTO.JPG"
printf 'fine\n' >docs/Holiday_photo.jpg
git add docs/Holiday_photo.jpg
run_hook vorlix-check "$work/fixed.out"; status=$?
result "files hook: the renamed file passes" 0 $status "$work/fixed.out"
echo "---- pre-commit's output for the accepted commit:"; cat "$work/fixed.out"; echo "----"
run_hook vorlix-check-tree "$work/tree2.out"; status=$?
result "tree hook: a clean tree passes" 0 $status "$work/tree2.out"

echo "pre-commit: $passed passed, $failed failed"
[ $failed -eq 0 ]
