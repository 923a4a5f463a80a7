#!/usr/bin/env python3
"""Puts the web page together for a static host (run by the web build).

    make_page.py --js echocube.js --wasm echocube.wasm --html index.html
                 --sheet TextureSheet.png --out DIR

Writes into DIR the module's two files under names that carry a hash of their
contents (echocube.HASH.js, echocube.HASH.wasm), so that a host or a browser that
caches them can never pair one build's script with another's module; the favicon,
the fourth 64x64 texture of the show's own texture sheet (as `echocube export-assets`
writes it), under a hashed name too; and index.html with those names and the files'
SHA-384 digests (checked by the browser as it loads them) put in. index.html is
written last, each file under a temporary name renamed into place, so a page being
served stays whole throughout; the files of earlier builds are removed afterwards.
"""
import argparse
import base64
import hashlib
import os
import pathlib
import re
import struct
import sys
import tempfile
import zlib

# The favicon: the fourth texture of the sheet (256 x 64, four 64 x 64 side by side).
ICON_SIZE = 64
ICON_COLUMN = 3 * ICON_SIZE
# What earlier builds wrote: their hashed files and the unhashed names before them.
STALE = re.compile(r"^(echocube(\.[0-9a-f]+)?\.(js|wasm)|favicon\.[0-9a-f]+\.png)$")


class Failure(Exception):
    pass


def chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("not a PNG")
    position = 8
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        yield kind, data[position + 8:position + 8 + length]
        position += 12 + length


def read_indexed_png(data):
    """(width, height, rows of index bytes, PLTE, tRNS or None) of an 8-bit palette PNG."""
    header, palette, transparency, idat = None, None, None, b""
    for kind, body in chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = body
        elif kind == b"tRNS":
            transparency = body
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type != 3 or interlace or palette is None:
        raise Failure(f"not an 8-bit palette PNG: depth {depth}, colour type {colour_type}, interlace {interlace}")
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(width)
    for y in range(height):
        kind = raw[y * (width + 1)]
        line = bytearray(raw[y * (width + 1) + 1:(y + 1) * (width + 1)])
        for x in range(width):
            left = line[x - 1] if x else 0
            up = previous[x]
            corner = previous[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows, palette, transparency


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def icon_png(sheet):
    width, height, rows, palette, transparency = read_indexed_png(sheet)
    if width < ICON_COLUMN + ICON_SIZE or height < ICON_SIZE:
        raise Failure(f"the texture sheet is {width}x{height}, too small for its fourth texture")
    pixels = b"".join(b"\0" + rows[y][ICON_COLUMN:ICON_COLUMN + ICON_SIZE] for y in range(ICON_SIZE))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", ICON_SIZE, ICON_SIZE, 8, 3, 0, 0, 0))
    png += chunk(b"PLTE", palette)
    if transparency:
        png += chunk(b"tRNS", transparency)
    return png + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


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
    for name in ("js", "wasm", "html", "sheet", "out"):
        parser.add_argument("--" + name, required=True, type=pathlib.Path)
    options = parser.parse_args()
    script = options.js.read_bytes()
    module = options.wasm.read_bytes()
    icon = icon_png(options.sheet.read_bytes())
    names = {
        "ECHOCUBE_JS": hashed_name("echocube", ".js", script),
        "ECHOCUBE_WASM": hashed_name("echocube", ".wasm", module),
        "ECHOCUBE_ICON": hashed_name("favicon", ".png", icon),
    }
    values = {**names, "ECHOCUBE_JS_INTEGRITY": integrity(script), "ECHOCUBE_WASM_INTEGRITY": integrity(module)}
    page = options.html.read_text()
    for key, value in values.items():
        page = page.replace(f"@{key}@", value)
    left = sorted(set(re.findall(r"@ECHOCUBE_[A-Z_]+@", page)))
    if left:
        raise Failure(f"{options.html} names what the build does not make: {', '.join(left)}")

    out = options.out
    out.mkdir(parents=True, exist_ok=True)
    write(out, names["ECHOCUBE_JS"], script)
    write(out, names["ECHOCUBE_WASM"], module)
    write(out, names["ECHOCUBE_ICON"], icon)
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
