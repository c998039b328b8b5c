#!/usr/bin/env bash
# The real pre-commit framework with this repository's hook definitions
# (.pre-commit-hooks.yaml), in a throwaway git repository: a commit that adds a
# badly named file is refused with the finding, a well named one goes through;
# the tree hook does the same for the whole tree.
#   tests/precommit/run.sh [PATH/TO/vorlix-check]
# The hooks are taken from this repository's HEAD, as a project using them would
# take a tag: commit the hook definitions before running it. Ends non-zero when a
# case fails.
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

# The hooks of this repository at its HEAD, installed as the git pre-commit hook.
cat >.pre-commit-config.yaml <<YAML
repos:
  - repo: $top
    rev: $(git -C "$top" rev-parse HEAD)
    hooks:
      - id: vorlix-check
      - id: vorlix-check-tree
YAML
git add .pre-commit-config.yaml
git commit -q -m "hooks" --no-verify
pre-commit install >/dev/null || { echo "pre-commit test: pre-commit install failed" >&2; exit 2; }

commit() { # commit MESSAGE OUTPUT-FILE
    git commit -m "$1" >"$2" 2>&1
}

mkdir -p docs
printf 'good\n' >docs/Good_name.txt
git add docs/Good_name.txt
commit "a good name" "$work/good.out"; status=$?
result "a commit of a well named file goes through" 0 $status "$work/good.out"

printf 'bad\n' >"docs/Holiday PHOTO.JPG"
git add "docs/Holiday PHOTO.JPG"
commit "a bad name" "$work/bad.out"; status=$?
result "a commit of a badly named file is refused, with the finding" 1 $status "$work/bad.out" \
    "must-be-renamed	docs/Holiday PHOTO.JPG"
result "the tree hook finds it too, and leaves .git out" 1 $status "$work/bad.out" \
    "must-be-renamed	./docs/Holiday PHOTO.JPG"
if grep -q '\.git/' "$work/bad.out"; then
    failed=$((failed + 1)); echo "FAIL  a hook walked into .git"; cat "$work/bad.out"
fi
echo "---- git commit, refused:"; cat "$work/bad.out"; echo "----"

git rm -q --cached "docs/Holiday PHOTO.JPG" && rm "docs/Holiday PHOTO.JPG"
printf 'fine\n' >docs/Holiday_photo.jpg
git add docs/Holiday_photo.jpg
commit "the name repaired" "$work/fixed.out"; status=$?
result "the commit with the repaired name goes through" 0 $status "$work/fixed.out"
echo "---- git commit, accepted:"; cat "$work/fixed.out"; echo "----"

echo "pre-commit: $passed passed, $failed failed"
[ $failed -eq 0 ]
