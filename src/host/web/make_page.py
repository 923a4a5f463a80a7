#!/usr/bin/env python3
"""Puts the web page together for a static host (run by the web build).

    make_page.py --js echocube.js --wasm echocube.wasm --html index.html
                 --worker service_worker.js --icons DIR --out DIR
                 [--library NAME PATH SHA256 LICENCE]... PAGE_FILE...

Writes into DIR every file under a name that carries a hash of its contents
(NAME.HASH.EXT), so that a host or a browser that caches them can never pair one
build's file with another's: the module's two files (echocube.HASH.js,
echocube.HASH.wasm), the program's icon at 32 and 256 pixels (as `echocube_assetgen
--icons` draws them from the show's artwork) as favicons, and the page's own files
(PAGE_FILE: its ES modules, its style sheet, its web app manifest), each module with
the hashed names of the modules it imports put in. Then the service worker under its
own name (service_worker.js, which a browser asks for again to see a new build),
with the list of every file to keep offline and the build's name put in; and
index.html, with the hashed names and the SHA-384 digests the browser checks as it
loads them put in: @NAME@ is a page file's hashed name, @NAME:integrity@ its digest,
@ECHOCUBE_MODULE_PRELOADS@ a modulepreload link for each module (which checks its
digest and fetches them all at once), and @ECHOCUBE_...@ the module's names and
digests and the icons. A library (--library: another project's script the page
loads, as Debian ships it) is written as NAME.HASH.EXT and named to the page's files
as @NAME@ and @NAME:integrity@ too; it must be the file whose SHA-256 is given, so
that a changed package is noticed at the build and never served unchecked, and its
licence (LICENCE, a file) goes into licences.txt beside it. Beside every file but the
icons go a gzip and a brotli copy
(NAME.gz, NAME.br, at their best compression, the same bytes at every build) for a
server that sends them as they are. index.html is written last, each file under a
temporary name renamed into place, so a page being served stays whole throughout;
the files of earlier builds are removed afterwards.
"""
import argparse
import base64
import gzip
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

# The icon's sizes the page names: a tab's and a home screen's.
ICON_SIZES = (32, 256)
# What a build writes beside index.html: a name, a hash of 16 hex digits, a type.
HASHED = re.compile(r"^[a-z0-9_-]+\.[0-9a-f]{16}\.(js|wasm|css|png|webmanifest)(\.gz|\.br)?$")
# The service worker, under a name of its own.
WORKER = "service_worker.js"
# The licences of the libraries the page loads.
LICENCES = "licences.txt"
# What is sent compressed: everything but the icons, which PNG compresses already.
COMPRESSED = (".js", ".wasm", ".css", ".html", ".webmanifest")
# What earlier builds wrote before the names were hashed.
UNHASHED = {"echocube.js", "echocube.wasm"}
# An ES module's static imports of the page's own files: `from './name.js'` and
# `import './name.js'`.
IMPORT = re.compile(r"""(\bfrom\s+|\bimport\s+)(['"])\./([a-z0-9_-]+\.js)\2""")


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


def compressed_copies(name, data):
    """The gzip and brotli copies of `name`, as {name: bytes}: the same at every
    build (no time stamp in the gzip header)."""
    if not name.endswith(COMPRESSED):
        return {}
    brotli = shutil.which("brotli")
    if not brotli:
        raise Failure("the brotli program is not installed (scripts/setup-debian.sh web installs it)")
    squeezed = subprocess.run([brotli, "--best", "--stdout", "-"], input=data, capture_output=True, check=True)
    return {name + ".gz": gzip.compress(data, compresslevel=9, mtime=0), name + ".br": squeezed.stdout}


def fill(text, values, where):
    """`text` with every @KEY@ of `values` put in; fails on any left."""
    text = re.sub(r"@([A-Za-z0-9_.:-]+)@", lambda m: values.get(m.group(1), m.group(0)), text)
    left = sorted(set(re.findall(r"@(?:ECHOCUBE_[A-Z0-9_]+|[a-z0-9_-]+\.(?:js|css)(?::integrity)?)@", text)))
    if left:
        raise Failure(f"{where} names what the build does not make: {', '.join(left)}")
    return text


def page_files(paths, values):
    """The page's files as {source name: (hashed name, bytes)}: each module after the
    modules it imports, with their hashed names put in."""
    sources = {path.name: path for path in paths}
    done = {}

    def build(name, chain):
        if name in done:
            return done[name]
        if name in chain:
            raise Failure(f"the page's modules import each other in a circle: {' -> '.join(chain + [name])}")
        if name not in sources:
            raise Failure(f"{chain[-1]} imports ./{name}, which is not one of the page's files")
        text = fill(sources[name].read_text(), values, sources[name])
        if name.endswith(".js"):
            text = IMPORT.sub(lambda m: f"{m.group(1)}{m.group(2)}./{build(m.group(3), chain + [name])[0]}{m.group(2)}",
                              text)
        data = text.encode()
        stem, suffix = os.path.splitext(name)
        done[name] = (hashed_name(stem, suffix, data), data)
        return done[name]

    for name in sources:
        build(name, [])
    return done


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("js", "wasm", "html", "worker", "icons", "out"):
        parser.add_argument("--" + name, required=True, type=pathlib.Path)
    parser.add_argument("--library", nargs=4, action="append", default=[],
                        metavar=("NAME", "PATH", "SHA256", "LICENCE"), help="a library the page loads")
    parser.add_argument("page", nargs="+", type=pathlib.Path, help="the page's modules and style sheet")
    options = parser.parse_args()
    files = {
        "ECHOCUBE_JS": ("echocube", ".js", options.js.read_bytes()),
        "ECHOCUBE_WASM": ("echocube", ".wasm", options.wasm.read_bytes()),
    }
    for size in ICON_SIZES:
        files[f"ECHOCUBE_ICON_{size}"] = (f"favicon-{size}", ".png",
                                          (options.icons / f"echocube-{size}.png").read_bytes())
    output = {}
    values = {}
    for key, (stem, suffix, data) in files.items():
        values[key] = hashed_name(stem, suffix, data)
        output[values[key]] = data
    licences = []
    for name, path, sha256, licence in options.library:
        data = pathlib.Path(path).read_bytes()
        if hashlib.sha256(data).hexdigest() != sha256:
            raise Failure(f"{path} is not the file the page was made with (its SHA-256 is not {sha256}): "
                          "check the new version with the page's test, then give its SHA-256 in web.cmake")
        stem, suffix = os.path.splitext(name)
        values[name] = hashed_name(stem, suffix, data)
        values[name + ":integrity"] = integrity(data)
        output[values[name]] = data
        licences.append(f"{values[name]} ({path}):\n\n{pathlib.Path(licence).read_text().strip()}\n")
    values["ECHOCUBE_JS_INTEGRITY"] = integrity(files["ECHOCUBE_JS"][2])
    values["ECHOCUBE_WASM_INTEGRITY"] = integrity(files["ECHOCUBE_WASM"][2])

    built = page_files(options.page, values)
    preloads = []
    for source, (name, data) in built.items():
        values[source] = name
        values[source + ":integrity"] = integrity(data)
        output[name] = data
        if source.endswith(".js"):
            preloads.append(f'<link rel="modulepreload" href="{name}" integrity="{integrity(data)}">')
    values["ECHOCUBE_MODULE_PRELOADS"] = "\n".join(preloads)
    page = fill(options.html.read_text(), values, options.html).encode()
    # Offline: the page and every file it loads; the build named after all of them.
    cached = ["./", *sorted(output)]
    build = hashlib.sha256(page + "\n".join(cached).encode()).hexdigest()[:16]
    worker = fill(options.worker.read_text(), {**values, "ECHOCUBE_CACHED_FILES": json.dumps(cached),
                                               "ECHOCUBE_BUILD": build}, options.worker).encode()
    output[WORKER] = worker
    if licences:
        output[LICENCES] = ("The page's files made by other projects, and their licences.\n\n" +
                            "\n".join(licences)).encode()
    for name, data in list(output.items()) + [("index.html", page)]:
        output.update(compressed_copies(name, data))

    out = options.out
    out.mkdir(parents=True, exist_ok=True)
    for name, data in output.items():
        write(out, name, data)
    write(out, "index.html", page)
    for old in out.iterdir():
        if (HASHED.match(old.name) or old.name in UNHASHED or old.name == LICENCES) and old.name not in output:
            old.unlink()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (Failure, OSError) as failure:
        print(f"make_page.py: {failure}", file=sys.stderr)
        sys.exit(1)
