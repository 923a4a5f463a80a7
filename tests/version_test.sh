#!/bin/sh
# scripts/version on small histories of its own, made with git in a folder of their own:
# - the release commit (the last that changed VERSION) is X.Y.Z, the commits after it
#   X.Y.Z+N.gHASH, with .dirty for changed tracked files, a new number a new release;
# - two clones of one commit, without tags, say the same, and --epoch is the commit's;
# - a source archive (git archive and its VERSION.stamp) says what its checkout said;
# - what cannot say a version fails with the reason: no git in a checkout, a shallow
#   clone that does not reach the release, no stamp outside a checkout, a stamp or a
#   VERSION that does not hold.
#
#   tests/version_test.sh SOURCE_DIR        (ctest runs it)
set -eu
[ $# -eq 1 ] || { echo "usage: tests/version_test.sh SOURCE_DIR" >&2; exit 2; }
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }
# expect WHAT EXPECTED ACTUAL
expect() {
    if [ "$2" = "$3" ]; then pass "$1: $3"; else fail "$1: '$3', not '$2'"; fi
}
# refuses WHAT WORDS COMMAND...: the command fails with exit code 1 and says WORDS.
refuses() {
    what=$1 words=$2
    shift 2
    status=0
    "$@" > "$work/out" 2>&1 || status=$?
    if [ "$status" -eq 1 ] && grep -qF "$words" "$work/out"; then
        pass "$what: refused ($words)"
    else
        fail "$what: exit code $status, said: $(cat "$work/out")"
    fi
}

export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid GIT_COMMITTER_NAME=test \
    GIT_COMMITTER_EMAIL=test@example.invalid GIT_CONFIG_NOSYSTEM=1 HOME="$work"
tick=1700000000
commit() {
    tick=$((tick + 3600))
    GIT_AUTHOR_DATE="@$tick +0000" GIT_COMMITTER_DATE="@$tick +0000" git -C "$repo" commit -q -a -m "$1"
}

repo="$work/repo"
mkdir -p "$repo/scripts"
cp "$source/scripts/version" "$repo/scripts/version"
git init -q "$repo"
echo 1.2.0 > "$repo/VERSION"
echo one > "$repo/file"
git -C "$repo" add .
commit "release 1.2.0"
expect "the release commit" 1.2.0 "$("$repo/scripts/version")"

commit_hash() { git -C "$1" rev-parse HEAD | cut -c1-7; }
echo two > "$repo/file"
commit "after"
echo three > "$repo/file"
commit "after again"
snapshot="1.2.0+2.g$(commit_hash "$repo")"
expect "two commits after it" "$snapshot" "$("$repo/scripts/version")"
expect "--epoch: the commit's time" "$tick" "$("$repo/scripts/version" --epoch)"
expect "--date: its day in UTC" "$(date -u -d "@$tick" +%Y-%m-%d)" "$("$repo/scripts/version" --date)"

git clone -q --no-local "$repo" "$work/clone"
expect "a clone (no tags)" "$snapshot" "$("$work/clone/scripts/version")"
git -C "$repo" tag v9.9.9
git clone -q --no-local "$repo" "$work/tagged"
expect "a clone with an unrelated tag" "$snapshot" "$("$work/tagged/scripts/version")"

echo changed > "$work/clone/file"
expect "a changed tracked file" "$snapshot.dirty" "$("$work/clone/scripts/version")"
echo untracked > "$work/clone/new"
git -C "$work/clone" checkout -q file
expect "an untracked file is not a change" "$snapshot" "$("$work/clone/scripts/version")"

# A source archive of the snapshot, outside any checkout.
git -C "$repo" archive --format=tar --prefix=archive/ HEAD | tar -C "$work" -xf -
printf '%s\n%s\n' "$snapshot" "$tick" > "$work/archive/VERSION.stamp"
expect "a source archive" "$snapshot" "$("$work/archive/scripts/version")"
expect "a source archive's --epoch" "$tick" "$("$work/archive/scripts/version" --epoch)"
printf '%s\n%s\n' "1.1.0+3.gabcdef0" "$tick" > "$work/archive/VERSION.stamp"
refuses "a stamp that is not VERSION's release or after it" "not VERSION's 1.2.0" "$work/archive/scripts/version"
printf '%s\nsoon\n' "$snapshot" > "$work/archive/VERSION.stamp"
refuses "a stamp without the time" "not the source's time" "$work/archive/scripts/version"
rm "$work/archive/VERSION.stamp"
refuses "neither a checkout nor an archive" "neither a git checkout nor a source archive" "$work/archive/scripts/version"

# A new number is a new release, and the count starts again from it.
echo 1.10.0 > "$repo/VERSION"
commit "release 1.10.0"
expect "the next release commit" 1.10.0 "$("$repo/scripts/version")"
echo four > "$repo/file"
commit "after the next"
expect "one commit after the next release" "1.10.0+1.g$(commit_hash "$repo")" "$("$repo/scripts/version")"

# The release commit within a shallow clone's reach (its parent cloned too, so that
# the change is seen as one), and beyond it.
git clone -q --depth 3 "file://$repo" "$work/shallow"
expect "a shallow clone that reaches the release" "1.10.0+1.g$(commit_hash "$repo")" "$("$work/shallow/scripts/version")"
git clone -q --depth 1 "file://$repo" "$work/shallower"
refuses "a shallow clone that does not reach the release" "git fetch --unshallow" "$work/shallower/scripts/version"

# A checkout on a machine without git.
mkdir "$work/bin"
for tool in sh sed grep date cut cat dirname; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
refuses "a checkout without git" "install git" env PATH="$work/bin" "$work/bin/sh" "$repo/scripts/version"

echo 1.2 > "$repo/VERSION"
refuses "a VERSION that is not X.Y.Z" "not a release number" "$repo/scripts/version"
rm "$repo/VERSION"
refuses "no VERSION" "VERSION is missing" "$repo/scripts/version"

if [ "$failures" -eq 0 ]; then echo "version: all passed"; else echo "version: $failures failed"; exit 1; fi
