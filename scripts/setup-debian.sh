#!/bin/sh
# Installs what echocube needs to build, test and play on Debian 12, if anything is
# missing: through apt-get as root, or through sudo. Says what it needs if it can't.
set -eu

packages="g++ make cmake pkg-config libsdl2-dev libpng-dev libgtest-dev libgmock-dev
libbenchmark-dev ffmpeg xvfb xauth x11-utils"

missing=""
for package in $packages; do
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
