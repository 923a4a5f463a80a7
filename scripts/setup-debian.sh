#!/bin/sh
# Installs what echocube needs on Debian 12, if anything is missing: through apt-get
# as root, or through sudo. Says what it needs if it can't.
#
#   scripts/setup-debian.sh [GROUP...]
#
# Groups (the default is "build"):
#   build   compile, test and play natively (and git in a checkout, whose version
#           comes from its history)
#   window  play and test the show in a real window under Xvfb (with a window
#           manager for fullscreen)
#   dos     the DOS build and its test in DOSBox (and DOSBox-X from npm, run by Node)
#   web     the browser build and its test in headless Chromium
#   package the Debian package, the release archives and their checks
#   check   the source checks: the formatter
#   fresh   the fresh-machine check: a minimal Debian 12 built to run the README in
#
# Only what each group names is installed (--no-install-recommends), so every tool its
# commands run is named here, down to what a minimal system lacks.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)

build="g++ make cmake pkg-config libsdl2-dev libpng-dev libgif-dev libssl-dev libgtest-dev
libgmock-dev libbenchmark-dev ffmpeg xvfb xauth x11-utils python3 python3-pil groff-base zsh"
[ -e "$top/.git" ] && build="$build git"
window="xvfb xauth x11-utils xdotool imagemagick openbox"
dos="g++-multilib binutils dosbox nodejs npm"
web="emscripten nodejs npm chromium python3 brotli node-pako"
package="build-essential dpkg-dev debhelper fakeroot lintian desktop-file-utils appstream man-db unzip git"
check="clang-format"
fresh="mmdebstrap mount gpg libdpkg-perl debian-archive-keyring git"

[ $# -eq 0 ] && set -- build
packages=""
for group in "$@"; do
    case "$group" in
        build) packages="$packages $build" ;;
        window) packages="$packages $window" ;;
        dos) packages="$packages $dos" ;;
        web) packages="$packages $web" ;;
        package) packages="$packages $package" ;;
        check) packages="$packages $check" ;;
        fresh) packages="$packages $fresh" ;;
        *) echo "echocube: setup-debian.sh: unknown group '$group' (build, window, dos, web, package, check, fresh)" >&2; exit 2 ;;
    esac
done

missing=""
for package in $packages; do
    case " $missing " in *" $package "*) continue ;; esac
    # A Node.js that brings its own npm (as NodeSource's does) needs no Debian npm.
    [ "$package" = npm ] && command -v npm >/dev/null 2>&1 && continue
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done
[ -z "$missing" ] && exit 0

echo "echocube: installing:$missing" >&2
if [ "$(id -u)" -eq 0 ]; then
    run=""
elif command -v sudo >/dev/null 2>&1; then
    run="sudo"
else
    echo "echocube: these Debian packages are missing:$missing" >&2
    echo "echocube: install them as root: apt-get install$missing" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$run apt-get update -q
# shellcheck disable=SC2086
$run apt-get install -y -q --no-install-recommends $missing
