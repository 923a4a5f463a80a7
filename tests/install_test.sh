#!/bin/sh
# The install, as `make install` and `make uninstall` do it, into a folder of its own:
# - everything lands where it belongs under the prefix (the program in bin/, its
#   plugin in lib/.../echocube/, the manual page, the desktop entry, the icons at
#   every size, the metadata and the shells' completion under share/);
# - the installed tree, moved elsewhere, still finds its window plugin, and only
#   there: not the build folder's;
# - the installed manual page renders without a warning and names every option that
#   the installed program's --help names;
# - the installed documents' links resolve;
# - uninstall removes every file that the install put there, and nothing else.
#
#   tests/install_test.sh BUILD_DIR SOURCE_DIR        (ctest runs it)
set -eu
[ $# -eq 2 ] || { echo "usage: tests/install_test.sh BUILD_DIR SOURCE_DIR" >&2; exit 2; }
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
pass() { echo "ok   $1"; }
fail() { echo "FAIL $1"; failures=$((failures + 1)); }

prefix=/opt/echocube-install-test
DESTDIR="$work/stage" cmake --install "$build" --prefix "$prefix" > "$work/install.log"
root="$work/stage$prefix"
plugin=$(cd "$root" && find . -name echocube-window.so | sed 's|^\./||')
for file in bin/echocube share/man/man6/echocube.6 share/applications/echocube.desktop \
    share/metainfo/example.echocube.echocube.metainfo.xml share/icons/hicolor/16x16/apps/echocube.png \
    share/icons/hicolor/256x256/apps/echocube.png share/bash-completion/completions/echocube \
    share/zsh/site-functions/_echocube; do
    [ -f "$root/$file" ] || fail "installed: $file is missing"
done
case "$plugin" in
    lib/echocube/echocube-window.so | lib/*-linux-gnu*/echocube/echocube-window.so) pass "the plugin in $plugin" ;;
    *) fail "the plugin is not in a private lib/.../echocube folder: '$plugin'" ;;
esac
[ "$(find "$root/share/icons" -name echocube.png | wc -l)" -eq 8 ] || fail "not 8 icon sizes"

# The installed README's links into docs/, and the documents' links to each other and
# to their pictures, resolve where they are installed.
doc="$root/share/doc/echocube"
broken=""
for file in "$doc/README.md" "$doc"/docs/*.md; do
    for target in $(grep -o '](\([A-Za-z][^):#]*\))' "$file" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:'); do
        case "$target" in LICENSE) continue ;; esac # the licence has a home of its own
        [ -e "${file%/*}/$target" ] || broken="$broken ${file#"$doc/"}:$target"
    done
done
[ -z "$broken" ] && pass "every link of the installed documents resolves" || fail "links that do not resolve:$broken"

# Moved elsewhere, the install finds its own plugin from the program's folder.
mv "$root" "$work/moved"
expected="$work/moved/$plugin"
if "$work/moved/bin/echocube" --version | grep -qF "window plugin  $expected,"; then
    pass "a moved install finds its plugin at $expected"
else
    fail "a moved install does not find its plugin at $expected:"
    "$work/moved/bin/echocube" --version | sed 's/^/    /'
fi
# Without its plugin, it says so, and does not take one from elsewhere.
mv "$expected" "$work/aside.so"
if "$work/moved/bin/echocube" --version | grep -q "^window plugin  missing"; then
    pass "without its plugin, --version says it is missing"
else
    fail "without its plugin, --version says:"
    "$work/moved/bin/echocube" --version | sed 's/^/    /'
fi
mv "$work/aside.so" "$expected"

# The manual page: no warning from groff, every option of --help in it.
page="$work/moved/share/man/man6/echocube.6"
if warnings=$(groff -ww -z -man "$page" 2>&1) && [ -z "$warnings" ]; then
    pass "groff -ww renders the manual page without a warning"
else
    fail "groff -ww on the manual page: $warnings"
fi
text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
missing=""
for option in $("$work/moved/bin/echocube" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    printf '%s\n' "$text" | grep -q -- "$option" || missing="$missing $option"
done
[ -z "$missing" ] && pass "the manual page names every option of --help" || fail "the manual page lacks:$missing"

# Back in place, uninstall leaves no file of it.
mv "$work/moved" "$root"
touch "$root/share/applications/someone-else.desktop"
DESTDIR="$work/stage" "$source/scripts/uninstall" "$build" "$prefix" > "$work/uninstall.log"
left=$(cd "$root" && find . ! -type d | sed 's|^\./||')
if [ "$left" = "share/applications/someone-else.desktop" ]; then
    pass "uninstall removes every installed file and leaves the others"
else
    fail "after uninstall: $(echo "$left" | tr '\n' ' ')"
fi
[ ! -e "$root/${plugin%/*}" ] || fail "uninstall left the plugin's folder"
[ ! -e "$doc" ] || fail "uninstall left the documentation's folder"

if [ "$failures" -eq 0 ]; then echo "install: all passed"; else echo "install: $failures failed"; exit 1; fi
