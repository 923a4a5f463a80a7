#!/bin/sh
# The shells' completion of echocube, as a user at a prompt meets it: the commands,
# each command's options (only its own), the formats, the chapters, values after
# '=' as after a space, and OUT as a file name.
# - bash: the script sourced, its function called with the words bash would give it.
# - zsh: each line typed into an interactive zsh on a pseudo-terminal (zsh/zpty),
#   followed by Tab; the line as completion left it is read back.
#
#   tests/completion_test.sh COMPLETION_DIR        (ctest runs it; the build's data/completion)
set -eu
[ $# -eq 1 ] || { echo "usage: tests/completion_test.sh COMPLETION_DIR" >&2; exit 2; }
dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

# bash: LINE (words as bash splits them, '=' a word of its own) -> the candidates.
cat > "$work/bash-complete" <<'INNER'
. "$1/echocube"
shift
for line in "$@"; do
    read -r -a COMP_WORDS <<< "$line"
    # A line that ends in a space completes a new, empty word.
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _echocube
    printf '%s\n' "$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')"
done
INNER
mkdir "$work/here" && touch "$work/here/show.mp4" && mkdir "$work/here/frames"
check_bash() {
    got=$(cd "$work/here" && bash "$work/bash-complete" "$dir" "$1")
    if [ "$got" = "$2" ]; then pass "bash: '$1' -> '$2'"; else fail "bash: '$1' -> '$got', not '$2'"; fi
}
check_bash "echocube " "export-assets record"
check_bash "echocube rec" "record"
check_bash "echocube --ch" "--chapter"
check_bash "echocube --chapter re" "retreat-and-fade"
check_bash "echocube --chapter = lo" "logo-wave"
check_bash "echocube --chapter = " "approach brightening clip lit-cube logo-wave mosaic retreat-and-fade slow-down speed-up swinging-mosaic title-picture turn wobble"
check_bash "echocube record x.gif --format " "gif hash mkv mp4 png raw"
check_bash "echocube record --qu" "--quiet"
check_bash "echocube record --fu" ""
check_bash "echocube --fu" "--fullscreen"
check_bash "echocube --cpu 286 record --fr" "--from"
check_bash "echocube --cpu = 286 record --fr" "--from"
check_bash "echocube export-assets --" "--help --no-wait --version"
check_bash "echocube --from " ""
check_bash "echocube record sh" "show.mp4"
check_bash "echocube record show.mp4 " ""
check_bash "echocube export-assets " "frames"
check_bash "echocube --screenshot-dir " "frames"

# zsh, at its prompt.
if ! command -v zsh >/dev/null; then
    fail "zsh is not installed (scripts/setup-debian.sh)"
else
    cat > "$work/zsh-complete" <<'INNER'
zmodload zsh/zpty
dir=$1 out=$2
shift 2
zpty z 'PS1="%% " TERM=dumb zsh -f -i'
zpty -w z "fpath=($dir \$fpath); autoload -U compinit; compinit -u -D; echocube() { :; }"
# Ctrl+T writes the line as completion left it, and empties it.
zpty -w z "dump() { print -r -- \"\$BUFFER\" >> $out; BUFFER=; }; zle -N dump; bindkey '^T' dump"
# Each case is LINE|EXPECTED: LINE is typed.
for case in "$@"; do zpty -w -n z "${case%%|*}"$'\t\x14'; done
zpty -w -n z $'print done >> '$out$'\n'
for ((i = 0; i < 300; i++)); do
  [[ $(tail -n 1 $out 2>/dev/null) == done ]] && break
  sleep 0.1
done
zpty -d z
INNER
    set -- "echocube rec|echocube record " \
        "echocube --chapter retr|echocube --chapter retreat-and-fade " \
        "echocube --chapter=lo|echocube --chapter=logo-wave " \
        "echocube record x.gif --format g|echocube record x.gif --format gif " \
        "echocube record --qu|echocube record --quiet " \
        "echocube record --fu|echocube record --fu" \
        "echocube --fu|echocube --fullscreen " \
        "echocube --cpu 286 record --qu|echocube --cpu 286 record --quiet " \
        "echocube record sh|echocube record show.mp4 "
    : > "$work/zsh-out"
    (cd "$work/here" && zsh -f "$work/zsh-complete" "$dir" "$work/zsh-out" "$@")
    n=1
    for case in "$@"; do
        got=$(sed -n "${n}p" "$work/zsh-out")
        want=${case#*|}
        if [ "$got" = "$want" ]; then pass "zsh: '${case%%|*}' -> '$want'"; else fail "zsh: '${case%%|*}' -> '$got', not '$want'"; fi
        n=$((n + 1))
    done
fi

[ "$failures" -eq 0 ] && echo "completion: every case as it should be" || echo "completion: $failures failed"
exit "$failures"
