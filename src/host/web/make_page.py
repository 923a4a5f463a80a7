#!/usr/bin/env python3
"""Puts the web page together for a static host (run by the web build).

    make_page.py --js echocube.js --wasm echocube.wasm --html index.html
                 --icons DIR --out DIR

Writes into DIR the module's two files under names that carry a hash of their
contents (echocube.HASH.js, echocube.HASH.wasm), so that a host or a browser that
caches them can never pair one build's script with another's module; the program's
icon at 32 and 256 pixels (as `echocube_assetgen --icons` draws them from the show's
artwork) as favicons, under hashed names too; and index.html with those names and
the module's SHA-384 digests (checked by the browser as it loads them) put in.
index.html is written last, each file under a temporary name renamed into place, so
a page being served stays whole throughout; the files of earlier builds are removed
afterwards.
"""
import argparse
import base64
import hashlib
import os
import pathlib
import re
import sys
import tempfile

# The icon's sizes the page names: a tab's and a home screen's.
ICON_SIZES = (32, 256)
# What earlier builds wrote: their hashed files and the unhashed names before them.
STALE = re.compile(r"^(echocube(\.[0-9a-f]+)?\.(js|wasm)|favicon(-\d+)?\.[0-9a-f]+\.png)$")


class Failure(Exception):
    pass


def hashed_name(stem, suffix, data):
    return f"{stem}.{hashlib.sha256(data).hexdigest()[:16]}{suffix}"


def integrity(data):
    return "sha384-" + base64.b64encode(hashlib.sha384(data).digest()).decode()


def write(folder, name, data):
    """Writes `name` in `folder` under a temporary name, then renames it into place."""
    descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=f".{name}.")
    try:
        with os.fdopen(descriptor, "wb") as out:
            out.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, folder / name)
    except BaseException:
        os.unlink(temporary)
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("js", "wasm", "html", "icons", "out"):
        parser.add_argument("--" + name, required=True, type=pathlib.Path)
    options = parser.parse_args()
    files = {
        "ECHOCUBE_JS": ("echocube", ".js", options.js.read_bytes()),
        "ECHOCUBE_WASM": ("echocube", ".wasm", options.wasm.read_bytes()),
    }
    for size in ICON_SIZES:
        files[f"ECHOCUBE_ICON_{size}"] = (f"favicon-{size}", ".png",
                                          (options.icons / f"echocube-{size}.png").read_bytes())
    names = {key: hashed_name(stem, suffix, data) for key, (stem, suffix, data) in files.items()}
    values = {**names, "ECHOCUBE_JS_INTEGRITY": integrity(files["ECHOCUBE_JS"][2]),
              "ECHOCUBE_WASM_INTEGRITY": integrity(files["ECHOCUBE_WASM"][2])}
    page = options.html.read_text()
    for key, value in values.items():
        page = page.replace(f"@{key}@", value)
    left = sorted(set(re.findall(r"@ECHOCUBE_[A-Z0-9_]+@", page)))
    if left:
        raise Failure(f"{options.html} names what the build does not make: {', '.join(left)}")

    out = options.out
    out.mkdir(parents=True, exist_ok=True)
    for key, (_, _, data) in files.items():
        write(out, names[key], data)
    write(out, "index.html", page.encode())
    for old in out.iterdir():
        if STALE.match(old.name) and old.name not in names.values():
            old.unlink()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, OSError) as failure:
        print(f"make_page.py: {failure}", file=sys.stderr)
        sys.exit(1)
