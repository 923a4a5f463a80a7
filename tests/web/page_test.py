#!/usr/bin/env python3
"""The web page in headless Chromium, held to the native program.

    tests/web/page_test.py --native build/echocube [--cpu-seconds S]
                           [--screenshots DIR] [--only TEXT]

Serves the page (build-web/ of this checkout) with scripts/serve-web on 127.0.0.1
and drives Chromium (found on PATH, or named by $CHROMIUM) through its DevTools
protocol on a pipe (tests/web/chromium.py), with WebGL on Chromium's software renderer
so that both ways of drawing can be tried. Checks:
  - the build's files: every file under a name hashed from its contents, loaded
    with its digest checked (the style sheet, the page's modules, the program's
    module), the favicons, and nothing else;
  - the deterministic mode's #digest line equals `echocube record - --format hash`,
    without Esc and with an Esc script inside phase 8, with progress on the way, and
    for ranges (&from=N&to=M) that the player's seek reaches, as the native recorder's
    does;
  - a start-up failure shows the program's own message, as the native program prints
    it, when played and in the deterministic mode;
  - an address the page cannot play (a wrong value, a NUL or another control byte in
    a value, an option of the other mode) is refused at load, before any click;
  - a missing module is said in the page's own words;
  - the browser's keys (Ctrl+R, F5, Ctrl+plus, ...) never start the show, Space does,
    and P or Esc with Ctrl, Alt or Meta does nothing to a show playing;
  - the player: #refresh=N and #t=S start the show there; Space pauses and the
    address says #refresh=N of the refresh on show; comma and period step one refresh,
    the arrows 5 s, a chapter's button and the timeline go where they say, each
    landing exactly on the native program's refresh (the picture against it); the
    on-screen display says the refresh, paused and the speed (plus, minus); a wrong
    #refresh is refused at load;
  - in real time, with the 2D canvas and with WebGL, at device pixel ratios 1, 1.25
    and 1.5, the picture of the paused show is exactly the native program's refresh
    scaled as the window scales it, bars in colour 0 around it; while paused the page
    runs no animation frame and draws nothing; Esc in phase 8 ends the show, Esc again
    does not start it, and Space does.
Prints the page's and the native program's time for the whole show. With
--cpu-seconds S it also plays the show in real time for S seconds and prints the CPU
time Chromium's processes used meanwhile (a measurement, not a check; for the CPU of
the page in a real window, see scripts/measure-page).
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
import time
import urllib.request

from chromium import Browser, Failure, StaticServer

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
PAGE = ROOT / "build-web"
# Esc pressed and released inside phase 8 (refreshes 3,250 to 4,017): the show ends
# after that frame.
ESC_IN_PHASE_8 = (3600, 3601)
SCREEN_WIDTH, SCREEN_HEIGHT = 320, 200
REFRESH_BYTES = SCREEN_WIDTH * SCREEN_HEIGHT + 768
# Chromium runs WebGL on its software renderer only when asked to.
CHROMIUM_FLAGS = ["--enable-unsafe-swiftshader"]
# Modifiers of a DevTools key event.
ALT, CTRL, META, SHIFT = 1, 2, 4, 8


def picture_rect(width, height):
    """Where the picture goes in a canvas of this size (picture/picture.cpp's fit_picture)."""
    if width * 3 > height * 4:
        w, h = max((height * 4 + 1) // 3, 1), height
    else:
        w, h = width, max((width * 3 + 2) // 4, 1)
    return (width - w) // 2, (height - h) // 2, w, h


def integer_rect(width, height):
    """Where the picture goes in whole pixels (picture/picture.cpp's integer_picture),
    or fitted where the canvas is smaller than the Screen."""
    for y in range(max(height // SCREEN_HEIGHT, 1), 1, -1):
        x = max((y * 5 + 3) // 6, 1)
        if x * SCREEN_WIDTH <= width:
            break
    else:
        x = y = 1
    w, h = SCREEN_WIDTH * x, SCREEN_HEIGHT * y
    if w > width or h > height:
        return picture_rect(width, height)
    return (width - w) // 2, (height - h) // 2, w, h


def sharp_taps(source, output):
    """picture/picture.cpp's sharp_taps: (Screen pixel, weight of the next out of 256) per output pixel."""
    taps = []
    for i in range(output):
        begin = i * source
        end = begin + source
        s = begin // output
        edge = (s + 1) * output
        tap = (s, 0)
        if end > edge and s + 1 < source:
            if end - edge >= output:
                tap = ((begin + source // 2) // output, 0)
            else:
                weight = ((end - edge) * 256 + source // 2) // source
                tap = (s + 1, 0) if weight >= 256 else (s, weight)
        taps.append(tap)
    return taps


def blend(a, b, weight):
    return tuple((x * (256 - weight) + y * weight) >> 8 for x, y in zip(a, b))


def expected_pixel(refresh, columns, rows, x, y):
    """The scaled picture's pixel (x, y) of the picture rectangle, as the window's scaler draws it."""
    screen, colours = refresh
    (sx, wx), (sy, wy) = columns[x], rows[y]

    def row(r):
        left = colours[screen[r * SCREEN_WIDTH + sx]]
        return blend(left, colours[screen[r * SCREEN_WIDTH + sx + 1]], wx) if wx else left

    top = row(sy)
    return blend(top, row(sy + 1), wy) if wy else top


def native_refresh(native, number):
    """The Screen and the 8-bit colours of refresh `number` of the native program's stream."""
    with tempfile.TemporaryDirectory() as folder:
        out = pathlib.Path(folder) / "refresh.raw"
        result = subprocess.run([native, "record", str(out), "--format", "raw", "--from", str(number),
                                 "--to", str(number)], capture_output=True, text=True)
        if result.returncode != 0:
            raise Failure(f"the native program exited {result.returncode}: {result.stderr}")
        data = out.read_bytes()
    if len(data) != REFRESH_BYTES:
        raise Failure(f"the native program wrote {len(data)} bytes for refresh {number}")
    levels = data[SCREEN_WIDTH * SCREEN_HEIGHT:]
    colours = [tuple((levels[i * 3 + k] * 255 + 31) // 63 for k in range(3)) for i in range(256)]
    return data[:SCREEN_WIDTH * SCREEN_HEIGHT], colours


def check_picture(shot, refresh, label, step=3, integer=False):
    """Every `step`th pixel of the screenshot against the native refresh, scaled (sharp,
    or in whole pixels): the picture exactly, the bars in colour 0."""
    width, height, pixels = shot
    x0, y0, w, h = (integer_rect if integer else picture_rect)(width, height)
    columns, rows = sharp_taps(SCREEN_WIDTH, w), sharp_taps(SCREEN_HEIGHT, h)
    bar = refresh[1][0]
    wrong = []
    for y in range(0, height, step):
        for x in range(0, width, step):
            inside = x0 <= x < x0 + w and y0 <= y < y0 + h
            expected = expected_pixel(refresh, columns, rows, x - x0, y - y0) if inside else bar
            if pixels[y][x] != expected:
                wrong.append((x, y, pixels[y][x], expected))
    if wrong:
        raise Failure(f"{label}: {len(wrong)} pixels differ from the native picture, first "
                      + ", ".join(f"({x}, {y}) {got} not {want}" for x, y, got, want in wrong[:4]))
    colours = len({pixels[y][x] for y in range(y0, y0 + h, step) for x in range(x0, x0 + w, step)})
    if colours <= 16:
        raise Failure(f"{label}: the picture has only {colours} colours: not a picture of the show")
    return f"{label}: {width}x{height}, picture {w}x{h} at ({x0}, {y0}), {colours} colours"


def native_run(native, *args):
    start = time.monotonic()
    result = subprocess.run([native, "record", "-", "--format", "hash", *args], capture_output=True, text=True)
    return result, time.monotonic() - start


def serve():
    server = subprocess.Popen([sys.executable, str(ROOT / "scripts" / "serve-web"), "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    url = server.stdout.readline().strip()
    if not url.startswith("http://127.0.0.1:"):
        server.kill()
        raise Failure(f"scripts/serve-web printed {url!r}, not the page's address")
    return server, url


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", required=True, help="the native echocube program")
    parser.add_argument("--cpu-seconds", type=float, default=0, help="measure CPU while playing this long")
    parser.add_argument("--screenshots", help="a folder to keep the real-time screenshots in")
    parser.add_argument("--only", help="run only the checks whose names hold this text")
    parser.add_argument("--checks", help="tests/web/package.json's packages, installed (their node_modules "
                                         "folder): Lighthouse and axe-core check the page too")
    options = parser.parse_args()
    checks = pathlib.Path(options.checks) if options.checks else None
    shots = pathlib.Path(options.screenshots) if options.screenshots else None
    if shots:
        shots.mkdir(parents=True, exist_ok=True)
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        raise Failure("no chromium on PATH (scripts/setup-debian.sh web installs it; $CHROMIUM names another)")

    passed = failed = 0

    def check(name, test):
        nonlocal passed, failed
        if options.only and options.only not in name:
            return
        try:
            detail = test()
            passed += 1
            print(f"ok   {name}" + (f": {detail}" if detail else ""), flush=True)
        except Failure as failure:
            failed += 1
            print(f"FAIL {name}: {failure}", flush=True)

    server, url = serve()
    browser = Browser(chromium, 1280, 720, flags=CHROMIUM_FLAGS)
    try:
        def said():
            return browser.evaluate("document.getElementById('message').textContent")

        def build_files():
            # Every file the page loads is named after its contents and checked by
            # the browser against the digest beside its name: the style sheet and the
            # modules in index.html, the program's two files in the module that loads
            # them. Nothing else is left in build-web/ but what the page names.
            page = (PAGE / "index.html").read_text()
            if "@" in re.sub(r"@media|@keyframes", "", page):
                raise Failure("index.html holds a placeholder the build did not fill")
            checked = dict(re.findall(r'(?:href|src)="([a-z0-9_-]+\.[0-9a-f]{16}\.(?:js|css))" integrity="([^"]+)"',
                                      page))
            for name, text in ((n, (PAGE / n).read_text()) for n in list(checked) if n.endswith(".js")):
                checked.update(re.findall(r"name: '([a-z0-9_]+\.[0-9a-f]{16}\.(?:js|wasm))', integrity: '([^']+)'",
                                          text))
            for kind in ("js", "wasm", "css"):
                if not any(name.endswith("." + kind) for name in checked):
                    raise Failure(f"the page checks no .{kind} file's digest: {sorted(checked)}")
            for name, digest in checked.items():
                with urllib.request.urlopen(url + name) as answer:
                    data = answer.read()
                if digest != "sha384-" + base64.b64encode(hashlib.sha384(data).digest()).decode():
                    raise Failure(f"{name} does not match the digest the page gives for it")
                if hashlib.sha256(data).hexdigest()[:16] != name.split(".")[-2]:
                    raise Failure(f"{name} is not named after its contents")
            icons = re.findall(r'<link rel="icon" type="image/png" sizes="(\d+)x\1" href="(favicon-\1\.[0-9a-f]{16}\.png)">',
                               page)
            if [size for size, _ in icons] != ["32", "256"]:
                raise Failure(f"index.html names the favicons {icons}")
            for _, icon in icons:
                with urllib.request.urlopen(url + icon) as answer:
                    if answer.read(8) != b"\x89PNG\r\n\x1a\n":
                        raise Failure(f"{icon} is not a PNG")
            manifest = re.search(r'<link rel="manifest" href="(manifest\.[0-9a-f]{16}\.webmanifest)">', page)
            if not manifest:
                raise Failure("index.html names no web app manifest")
            with urllib.request.urlopen(url + manifest.group(1)) as answer:
                icons_named = [icon["src"] for icon in json.load(answer)["icons"]]
            if sorted(icons_named) != sorted(icon for _, icon in icons):
                raise Failure(f"the manifest names the icons {icons_named}")
            worker = (PAGE / "service_worker.js").read_text()
            cached = json.loads(re.search(r"const Files = (\[.*?\]);", worker).group(1))
            named = set(checked) | {icon for _, icon in icons} | {manifest.group(1), "index.html", "service_worker.js"}
            if sorted(cached) != sorted(["./", *(named - {"index.html", "service_worker.js"})]):
                raise Failure(f"the service worker keeps {cached}, not the page's files")
            # Beside every file but the icons, its gzip and brotli copies.
            compressed = 0
            for name in sorted(named):
                if name.endswith(".png"):
                    continue
                data = (PAGE / name).read_bytes()
                if gzip.decompress((PAGE / (name + ".gz")).read_bytes()) != data:
                    raise Failure(f"{name}.gz is not {name}")
                unpacked = subprocess.run(["brotli", "--decompress", "--stdout", str(PAGE / (name + ".br"))],
                                          capture_output=True, check=True).stdout
                if unpacked != data:
                    raise Failure(f"{name}.br is not {name}")
                compressed += 1
            named |= {name + suffix for name in named if not name.endswith(".png") for suffix in (".gz", ".br")}
            # Another project's file the page loads comes with its licence.
            own = {source.stem for source in (ROOT / "src/host/web").iterdir()} | {"echocube"}
            libraries = sorted(name for name in checked if name.split(".")[0] not in own)
            licences = (PAGE / "licences.txt").read_text() if libraries else ""
            for library in libraries:
                if library not in licences or "License:" not in licences:
                    raise Failure(f"licences.txt gives no licence for {library}")
            if libraries:
                named.add("licences.txt")
            stale = sorted(p.name for p in PAGE.iterdir() if p.name not in named)
            if stale:
                raise Failure(f"build-web/ holds files no page names: {stale}")
            return (f"{len(checked)} files checked by their digests ({', '.join(libraries)} with its licence), "
                    f"{len(icons)} favicons, the manifest, "
                    f"the service worker keeping {len(cached)}, {compressed} files with gzip and brotli copies")

        check("the page's files for a static host", build_files)

        def digest_case(query, native_args, progress_shown=True):
            def test():
                native, native_seconds = native_run(options.native, *native_args)
                if native.returncode != 0:
                    raise Failure(f"the native program exited {native.returncode}: {native.stderr}")
                browser.navigate(url + query)
                title = browser.wait_for("['done', 'failed'].includes(document.title) && document.title", 900)
                line = browser.evaluate("document.getElementById('digest').textContent")
                if title != "done" or line != native.stdout.strip():
                    raise Failure(f"the page wrote {line!r} ({title}: {said()}), the native program "
                                  f"{native.stdout.strip()!r}\n{browser.page_messages()}")
                # The progress it showed on the way.
                progress = browser.evaluate("document.getElementById('progress').value")
                if progress_shown and not progress > 0:
                    raise Failure("the page showed no progress while it computed")
                return f"{line}; page: {said()} native: {native_seconds:.2f} s"
            return test

        check("digest without Esc", digest_case("?hash", []))
        down, up = ESC_IN_PHASE_8
        check("digest with Esc in phase 8",
              digest_case(f"?hash&esc-down={down}&esc-up={up}", ["--esc-down", str(down), "--esc-up", str(up)]))
        # A range reached by the player's seek, as `record --from N --to M` reaches it:
        # inside a stage, across stages, to the end, and after an Esc that ends the
        # logo's wave early (so that every later stage begins earlier).
        for first, last, esc in ((0, 0, None), (700, 705, None), (1900, 2200, None), (4000, None, None),
                                 (500, 900, (430, 431))):
            query = f"?hash&from={first}" + (f"&to={last}" if last is not None else "")
            native_args = ["--from", str(first)] + (["--to", str(last)] if last is not None else [])
            if esc:
                query += f"&esc-down={esc[0]}&esc-up={esc[1]}"
                native_args += ["--esc-down", str(esc[0]), "--esc-up", str(esc[1])]
            check(f"digest of {query[1:]}", digest_case(query, native_args, progress_shown=False))

        def start_up_failure(query, native_args, click):
            def test():
                native, _ = native_run(options.native, *native_args)
                expected = native.stderr.strip()
                if native.returncode != 1 or not expected:
                    raise Failure(f"the native program exited {native.returncode} with {native.stderr!r}")
                browser.navigate(url + query)
                if click:
                    browser.wait_for("window.echocube.state() === 'ready'", 60)
                    browser.click(640, 360)
                shown = browser.wait_for("!document.getElementById('console').hidden && "
                                         "document.getElementById('console').textContent", 30)
                if shown.strip() != expected:
                    raise Failure(f"the page shows {shown!r}, the native program printed {expected!r}")
                return f"{said()} {expected.splitlines()[-1]!r}"
            return test

        check("start-up failure shows the program's message",
              start_up_failure("?xms-free=1000", ["--xms-free", "1000"], click=True))
        check("start-up failure in the deterministic mode shows the program's message",
              start_up_failure("?hash&cpu=286", ["--cpu", "286"], click=False))

        def bad_addresses():
            # The address, and what the message must say; none needs a click.
            cases = [
                ("?cpu=99", "cpu takes 8086, 286 or 386, not '99'"),
                ("?xms-free=abc", "xms-free"),
                ("?esc-down=3600", "esc-down belongs to the deterministic mode"),
                ("?hash&esc-up=5", "esc-up needs esc-down"),
                ("?cpu=386%00--per-refresh", "the value of cpu holds a control character (\\u0000)"),
                ("?xms=2.00%0A", "the value of xms holds a control character (\\u000a)"),
                ("?hash&esc-down=1%7F0", "the value of esc-down holds a control character (\\u007f)"),
                ("?c%00pu=386", "the option 'c\\u0000pu' holds a control character"),
                ("?speed=2", "not 'speed'"),
                ("?draw=vulkan", "draw is webgl or canvas, not 'vulkan'"),
                ("?v86=no", "v86 takes no value"),
            ]
            wrong = []
            for query, expected in cases:
                browser.navigate(url + query)
                text = browser.wait_for("window.echocube.state() === 'failed' && "
                                        "document.getElementById('message').textContent", 30)
                if "asks for something the page cannot do" not in text or expected not in text:
                    wrong.append(f"{query}: {text!r}")
            if wrong:
                raise Failure("; ".join(wrong))
            return f"{len(cases)} addresses refused at load"

        check("addresses the page cannot play are refused at load", bad_addresses)

        def missing_module():
            with tempfile.TemporaryDirectory() as folder:
                copy = pathlib.Path(folder) / "page"
                shutil.copytree(PAGE, copy)
                wasm = next(copy.glob("echocube.*.wasm"))
                wasm.unlink()
                other = StaticServer(copy)
                try:
                    browser.navigate(other.url)
                    text = browser.wait_for("window.echocube.state() === 'failed' && "
                                            "document.getElementById('message').textContent", 30)
                    what_to_do = browser.evaluate("document.getElementById('hint').textContent")
                finally:
                    other.close()
            if f"{wasm.name} could not be loaded: the server answered 404" not in text or "build-web" not in what_to_do:
                raise Failure(f"the page says {text!r} {what_to_do!r}")
            if "Aborted" in text or "ASSERTIONS" in text:
                raise Failure(f"the page shows the module's internals: {text!r}")
            return f"{text} {what_to_do}"

        check("a missing module is said in the page's words", missing_module)

        def offline():
            # One visit, then the server gone: a reload plays from the service
            # worker's copies.
            with tempfile.TemporaryDirectory() as folder:
                copy = pathlib.Path(folder) / "page"
                shutil.copytree(PAGE, copy)
                other = StaticServer(copy)
                try:
                    browser.navigate(other.url)
                    browser.wait_for("window.echocube.state() === 'ready' && navigator.serviceWorker.controller !== null",
                                     60)
                finally:
                    other.close()
                browser.navigate("about:blank")
                browser.navigate(other.url)
                browser.wait_for("window.echocube.state() === 'ready'", 60)
                browser.press(" ", "Space", 32)
                refresh = browser.wait_for("window.echocube.state() === 'playing' && window.echocube.refresh() > 70 && "
                                           "window.echocube.refresh()", 30)
                browser.evaluate("navigator.serviceWorker.getRegistrations().then((all) => all.forEach((r) => "
                                 "r.unregister()))")
            return f"with the server stopped, the page reloaded and played to refresh {refresh}"

        check("after one visit the page plays offline", offline)

        def keys_on_the_start_screen():
            browser.navigate(url)
            browser.wait_for("window.echocube.state() === 'ready'", 60)
            # Keys from here on go to the page itself, not to its focused button.
            browser.evaluate("document.activeElement.blur(); window.taken = []; window.addEventListener("
                             "'keydown', (e) => window.taken.push(e.defaultPrevented))")
            browsers_keys = [
                ("Ctrl+R", "r", "KeyR", 82, CTRL), ("F5", "F5", "F5", 116, 0), ("Ctrl+plus", "+", "Equal", 187, CTRL),
                ("Ctrl+F", "f", "KeyF", 70, CTRL), ("Meta+Space", " ", "Space", 32, META),
                ("Alt+Space", " ", "Space", 32, ALT), ("Ctrl+Enter", "Enter", "Enter", 13, CTRL),
                ("F11", "F11", "F11", 122, 0), ("F12", "F12", "F12", 123, 0), ("Escape", "Escape", "Escape", 27, 0),
                ("a", "a", "KeyA", 65, 0),
            ]
            for label, key, code, key_code, modifiers in browsers_keys:
                browser.press(key, code, key_code, modifiers)
            time.sleep(0.3)
            taken = browser.evaluate("window.taken")
            state = browser.evaluate("window.echocube.state()")
            if state != "ready" or any(taken):
                raise Failure(f"after {', '.join(k[0] for k in browsers_keys)} the page is {state}, "
                              f"and took {[k[0] for k, t in zip(browsers_keys, taken) if t]}")
            browser.press(" ", "Space", 32)
            browser.wait_for("window.echocube.state() === 'playing'", 10)
            return f"{len(browsers_keys)} keys left to the browser; Space starts the show"

        check("the browser's keys never start the show", keys_on_the_start_screen)

        def hide_controls():
            browser.evaluate("for (const id of ['controls', 'paused', 'osd', 'player', 'resume', 'said']) "
                             "document.getElementById(id).style.visibility = 'hidden'")
            time.sleep(0.2)

        def show_controls():
            browser.evaluate("for (const id of ['controls', 'paused', 'osd', 'player', 'resume', 'said']) "
                             "document.getElementById(id).style.visibility = ''")

        def the_player():
            # A link to a moment opens paused there, its picture on show before any
            # click, with a Play button; &play plays from there.
            results = []
            for fragment, first in (("#t=10", 10 * 125875 // 1796), ("#refresh=1700", 1700)):
                # From another page: a new fragment alone would not load the page again.
                browser.navigate("about:blank")
                browser.navigate(url + fragment)
                shown = browser.wait_for("window.echocube.paused() && window.echocube.refresh() >= 0 && "
                                         "[window.echocube.first(), window.echocube.refresh(), "
                                         "!document.getElementById('resume').hidden]", 30)
                if shown != [first, first, True]:
                    raise Failure(f"{fragment} opened on [first, on show, Play button] {shown}, not at {first} paused")
            hide_controls()
            results.append(check_picture(browser.screenshot(), native_refresh(options.native, 1700),
                                         "#refresh=1700 opened paused"))
            show_controls()
            browser.navigate("about:blank")
            browser.navigate(url + "#refresh=2500&play")
            browser.wait_for("window.echocube.refresh() > 2500 && !window.echocube.paused()", 30)
            if browser.evaluate("window.echocube.first()") != 2500:
                raise Failure(f"#refresh=2500&play started at {browser.evaluate('window.echocube.first()')}")
            results.append("#t=10 and #refresh=1700 open paused at 700 and 1700, #refresh=2500&play plays from 2500")
            # The bar hidden with the mouse still (as the page's idle timer hides it) is
            # left alone while the show plays, and shows the refresh on show and its
            # chapter the moment the mouse moves.
            browser.evaluate("document.body.classList.add('idle')")
            time.sleep(0.5)
            browser.press(" ", "Space", 32)
            browser.wait_for("window.echocube.paused()", 5)
            time.sleep(0.3)
            paused_at = browser.evaluate("window.echocube.refresh()")
            browser.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": 20, "y": 20})
            time.sleep(0.3)
            bar = browser.evaluate("[!document.body.classList.contains('idle'), "
                                   "Number(document.getElementById('timeline').value), "
                                   "document.querySelector('#chapters [aria-current]')?.dataset.first, "
                                   "document.querySelectorAll('#chapters [aria-current]').length]")
            chapter = browser.evaluate(f"[...document.querySelectorAll('#chapters button')].map((b) => "
                                       f"b.dataset.first).filter((first) => Number(first) <= {paused_at}).pop()")
            if bar != [True, paused_at, chapter, 1]:
                raise Failure(f"paused at {paused_at} (chapter from {chapter}) with the bar hidden, it shows "
                              f"[shown, timeline, chapter marked, chapters marked] {bar} after a mouse move")
            results.append("the bar, hidden while the show played, shows where it is paused")
            hash_now = browser.evaluate("location.hash")
            osd = browser.evaluate("window.echocube.osd()")
            if hash_now != f"#refresh={paused_at}" or f"refresh {paused_at} " not in osd or "paused" not in osd:
                raise Failure(f"paused at {paused_at}, the address says {hash_now!r} and the display {osd!r}")

            def step(key, code, key_code, expected, modifiers=0):
                browser.press(key, code, key_code, modifiers)
                got = browser.wait_for(f"window.echocube.refresh() === {expected} && location.hash === "
                                       f"'#refresh={expected}' && {expected}", 10)
                return got

            # Steps, 5 s back, a chapter, the timeline: each lands exactly where it says.
            step(",", "Comma", 188, paused_at - 1)
            step(".", "Period", 190, paused_at)
            step(".", "Period", 190, paused_at + 1)
            step("ArrowLeft", "ArrowLeft", 37, paused_at + 1 - 350)
            step("ArrowLeft", "ArrowLeft", 37, paused_at + 1 - 350 - 70, SHIFT)
            hide_controls()
            landed = paused_at + 1 - 350 - 70
            results.append(check_picture(browser.screenshot(), native_refresh(options.native, landed),
                                         f"stepped and sought to {landed}"))
            show_controls()
            browser.evaluate("document.querySelector('#chapters button[data-first=\"426\"]').click()")
            browser.wait_for("window.echocube.refresh() === 426", 10)
            browser.evaluate("const t = document.getElementById('timeline'); t.value = '1234'; "
                             "t.dispatchEvent(new Event('input'))")
            browser.wait_for("window.echocube.refresh() === 1234", 10)
            hide_controls()
            results.append(check_picture(browser.screenshot(), native_refresh(options.native, 1234),
                                         "the timeline at 1234"))
            show_controls()
            # The speed, as the display says it.
            browser.press("+", "Equal", 187, SHIFT)
            browser.wait_for("window.echocube.osd().includes('2x')", 5)
            browser.press("-", "Minus", 189)
            browser.press("-", "Minus", 189)
            browser.wait_for("window.echocube.osd().includes('1/2x')", 5)
            # The speed is remembered for the next visit (and put back to 1x here).
            browser.navigate("about:blank")
            browser.navigate(url + "#refresh=100")
            browser.wait_for("window.echocube.paused() && window.echocube.refresh() === 100", 30)
            browser.press(".", "Period", 190)
            browser.wait_for("window.echocube.refresh() === 101 && window.echocube.osd().includes('1/2x')", 5)
            browser.press("+", "Equal", 187, SHIFT)
            browser.wait_for("window.echocube.osd().includes(' 1x')", 5)
            results.append("the speed remembered at the next visit")
            return "; ".join(results)

        check("the player: the address's start, pause, steps, seeks, chapters, the timeline, the speed",
              the_player)

        def the_scaling():
            # Its button turns whole pixels on and off, the picture drawn again at once
            # though paused; the choice holds at the next visit.
            results = []
            refresh = native_refresh(options.native, 1700)

            def open_paused():
                browser.navigate("about:blank")
                browser.navigate(url + "#refresh=1700")
                browser.wait_for("window.echocube.paused() && window.echocube.refresh() === 1700", 30)
                time.sleep(0.3)

            def picture(integer, label):
                pressed = browser.evaluate("document.getElementById('scaling').getAttribute('aria-pressed')")
                if pressed != str(integer).lower():
                    raise Failure(f"{label}: the scaling button is pressed={pressed}")
                hide_controls()
                results.append(check_picture(browser.screenshot(), refresh, label, integer=integer))
                show_controls()

            def press_button():
                drawn = browser.evaluate("window.echocube.drawn()")
                browser.evaluate("document.getElementById('scaling').click()")
                browser.wait_for(f"window.echocube.drawn() > {drawn}", 10)

            open_paused()
            picture(False, "sharp")
            press_button()
            picture(True, "whole pixels chosen")
            open_paused()
            picture(True, "whole pixels at the next visit")
            press_button()
            picture(False, "sharp again")
            open_paused()
            picture(False, "sharp at the next visit")
            return "; ".join(results)

        check("the scaling: sharp or whole pixels, remembered", the_scaling)

        def downloaded(folder, name, timeout=30):
            """The bytes of a file the page downloads into `folder`, once whole."""
            path = pathlib.Path(folder) / name
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                if path.exists() and not any(pathlib.Path(folder).glob("*.crdownload")):
                    return path.read_bytes()
                time.sleep(0.1)
            raise Failure(f"the page saved no {name} within {timeout} s (the folder has "
                          f"{sorted(p.name for p in pathlib.Path(folder).iterdir())})")

        def pictures():
            # The PNG button and S save the refresh on show: the native picture of it
            # (F12, record --refresh N), byte for byte.
            results = []
            with tempfile.TemporaryDirectory() as folder:
                browser.allow_downloads(folder)
                for refresh, how in ((1700, "button"), (3300, "S")):
                    browser.navigate("about:blank")
                    browser.navigate(f"{url}#refresh={refresh}")
                    browser.wait_for(f"window.echocube.paused() && window.echocube.refresh() === {refresh}", 30)
                    if how == "button":
                        browser.evaluate("document.getElementById('picture').click()")
                    else:
                        browser.press("s", "KeyS", 83)
                    name = f"echocube-refresh-{refresh:05}.png"
                    page_png = downloaded(folder, name)
                    native_png = pathlib.Path(folder) / f"native-{refresh}.png"
                    result = subprocess.run([options.native, "record", str(native_png), "--refresh", str(refresh),
                                             "--quiet"], capture_output=True, text=True)
                    if result.returncode != 0:
                        raise Failure(f"the native program exited {result.returncode}: {result.stderr}")
                    if page_png != native_png.read_bytes():
                        raise Failure(f"{name} ({len(page_png)} bytes) differs from the native picture "
                                      f"({native_png.stat().st_size} bytes)")
                    said = browser.wait_for("document.getElementById('said').textContent", 5)
                    results.append(f"{how}: {name}, {len(page_png):,} bytes as the native picture; {said!r}")
            return "; ".join(results)

        check("the PNG button and S save the native picture of the refresh on show", pictures)

        def chapter_gifs():
            # "Save chapter GIF" writes, with progress, the GIF of `record x.gif --from A
            # --to B` for the chapter on show, byte for byte; the show then goes on.
            results = []
            with tempfile.TemporaryDirectory() as folder:
                browser.allow_downloads(folder)
                for at, name, first, last in ((600, "clip", 554, 681), (2700, "mosaic", 2674, 3249)):
                    browser.navigate("about:blank")
                    browser.navigate(f"{url}#refresh={at}&play")
                    browser.wait_for(f"window.echocube.refresh() > {at} && !window.echocube.paused()", 30)
                    browser.evaluate("window.clipSeen = false; new MutationObserver(() => { window.clipSeen ||= "
                                     "!document.getElementById('clip').hidden; }).observe("
                                     "document.getElementById('clip'), { attributes: true })")
                    browser.evaluate("document.getElementById('clip-button').click()")
                    file = f"echocube-{name}-{first:05}-{last:05}.gif"
                    page_gif = downloaded(folder, file, timeout=120)
                    native_gif = pathlib.Path(folder) / f"native-{name}.gif"
                    result = subprocess.run([options.native, "record", str(native_gif), "--from", str(first),
                                             "--to", str(last), "--quiet"], capture_output=True, text=True)
                    if result.returncode != 0:
                        raise Failure(f"the native program exited {result.returncode}: {result.stderr}")
                    if page_gif != native_gif.read_bytes():
                        raise Failure(f"{file} ({len(page_gif)} bytes) differs from the native GIF "
                                      f"({native_gif.stat().st_size} bytes)")
                    state = browser.evaluate("[window.clipSeen, document.getElementById('clip').hidden, "
                                             "window.echocube.paused(), document.getElementById('said').textContent]")
                    if state[:3] != [True, True, True] or file not in state[3]:
                        raise Failure(f"while and after the clip [progress shown, hidden now, paused, said]: {state}")
                    paused_at = browser.evaluate("window.echocube.refresh()")
                    browser.press(" ", "Space", 32)
                    browser.wait_for(f"window.echocube.refresh() > {paused_at} + 20", 10)
                    results.append(f"{name}: {file}, {len(page_gif):,} bytes as the native GIF")
            return "; ".join(results) + "; the show goes on afterwards"

        check("a chapter saved as a GIF is the native GIF of its refreshes", chapter_gifs)

        def the_players_habits():
            results = []
            # Times as the command line takes them, each the refresh on show then
            # (35.5 s is refresh 2488.06: 2488).
            for fragment in ("#t=0:35.5", "#t=35.5", "#t=35.5s"):
                browser.navigate("about:blank")
                browser.navigate(url + fragment)
                first = browser.wait_for("window.echocube.paused() && window.echocube.first() >= 0 && "
                                         "window.echocube.first()", 30)
                if first != 2488:
                    raise Failure(f"{fragment} opened on refresh {first}, not 2488")
            results.append("#t=0:35.5, #t=35.5 and #t=35.5s open on 2488")

            def centre(selector):
                return browser.evaluate(f"(() => {{ const r = document.querySelector('{selector}')"
                                        ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")

            def mouse(kind, x, y, clicks=1, **extra):
                browser.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                                          "clickCount": clicks, **extra})

            # Over the picture, away from the Play button in its middle.
            x, y = (c / 2 for c in centre("#screen"))
            # The wheel seeks 1 s a notch, as Shift and the arrows do.
            mouse("mouseWheel", x, y, button="none", deltaX=0, deltaY=-100)
            browser.wait_for("window.echocube.refresh() === 2558", 10)
            mouse("mouseWheel", x, y, button="none", deltaX=0, deltaY=100)
            browser.wait_for("window.echocube.refresh() === 2488", 10)
            results.append("the wheel: 1 s forward and back")
            # A click plays and pauses: paused, the picture stays a second.
            for kind in ("mousePressed", "mouseReleased"):
                mouse(kind, x, y)
            browser.wait_for("!window.echocube.paused() && window.echocube.refresh() > 2500", 10)
            for kind in ("mousePressed", "mouseReleased"):
                mouse(kind, x, y)
            browser.wait_for("window.echocube.paused()", 5)
            at = browser.evaluate("window.echocube.refresh()")
            time.sleep(1)
            if browser.evaluate("window.echocube.refresh()") != at:
                raise Failure(f"after a click the page went on from {at}")
            results.append(f"a click plays, a click pauses (at {at} a second later)")
            # A double-click: fullscreen on, and off, the pause as it was.
            for clicks in (1, 2):
                for kind in ("mousePressed", "mouseReleased"):
                    mouse(kind, x, y, clicks)
            browser.wait_for("document.fullscreenElement !== null", 5)
            x, y = (c / 2 for c in centre("#screen"))
            for clicks in (1, 2):
                for kind in ("mousePressed", "mouseReleased"):
                    mouse(kind, x, y, clicks)
            browser.wait_for("document.fullscreenElement === null", 5)
            if not browser.evaluate("window.echocube.paused()"):
                raise Failure("a double-click did not leave the pause as it was")
            results.append("a double-click: fullscreen on and off")
            # ? shows the help over the picture, any key closes it (and does nothing else).
            browser.press("?", "Slash", 191, SHIFT)
            text = browser.wait_for("!document.getElementById('help').hidden && "
                                    "document.getElementById('help').textContent", 5)
            if "Keys" not in text or "quit" not in text or "F12" in text:
                raise Failure(f"the help says {text!r}")
            browser.press(" ", "Space", 32)
            browser.wait_for("document.getElementById('help').hidden", 5)
            if not browser.evaluate("window.echocube.paused()"):
                raise Failure("the key that closed the help also went on with the show")
            results.append("? shows the help, Space closes it and does nothing else")
            # O keeps the display on as the show plays, with its timeline, and lets it go.
            browser.press("o", "KeyO", 79)
            browser.press(" ", "Space", 32)
            time.sleep(2.5)
            shown = browser.evaluate("[window.echocube.paused(), window.echocube.osd() !== '', "
                                     "document.querySelector('#osd .played').getBoundingClientRect().width > 0]")
            if shown != [False, True, True]:
                raise Failure(f"after o, playing 2.5 s, [paused, display, timeline played] is {shown}")
            browser.press("o", "KeyO", 79)
            browser.wait_for("window.echocube.osd() === ''", 5)
            results.append("o keeps the display and its timeline on, and lets them go")
            # q: the show ends on the end screen.
            browser.press("q", "KeyQ", 81)
            browser.wait_for("window.echocube.state() === 'ended'", 10)
            results.append("q leaves the show on its end screen")
            return "; ".join(results)

        check("the player's habits: times, the mouse, fullscreen, the help, the display, quitting", the_players_habits)

        def focus_links_and_the_end():
            results = []
            browser.navigate("about:blank")
            browser.navigate(url + "#refresh=3300")
            browser.wait_for("window.echocube.paused() && window.echocube.refresh() === 3300", 30)
            browser.press(" ", "Space", 32)
            browser.wait_for("!window.echocube.paused()", 5)

            def centre(selector):
                return browser.evaluate(f"(() => {{ const r = document.querySelector('{selector}')"
                                        ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")

            # A chapter's button clicked, then Space: the page pauses (the button
            # gave the focus back), and Space again goes on.
            browser.click(*centre('#chapters button[data-first="426"]'))
            browser.wait_for("window.echocube.refresh() >= 426 && window.echocube.refresh() < 600", 10)
            browser.press(" ", "Space", 32)
            browser.wait_for("window.echocube.paused()", 5)
            at = browser.evaluate("window.echocube.refresh()")
            if at >= 600 or browser.evaluate("document.activeElement.tagName") == "BUTTON":
                raise Failure(f"after the chapter's button Space left the page at {at}, the focus on a button")
            results.append(f"chapter, Space: paused at {at}")
            # The focused timeline's keys are the page's: Left 5 s back, End the last chapter.
            browser.evaluate("document.getElementById('timeline').focus()")
            browser.press("ArrowLeft", "ArrowLeft", 37)
            browser.wait_for(f"window.echocube.refresh() === {max(at - 350, 0)}", 10)
            browser.press("End", "End", 35)
            browser.wait_for("window.echocube.refresh() === 3250", 10)
            results.append("the focused timeline: Left 5 s back, End the last chapter")
            # A drag holds on a chapter's mark only just after it.
            x0, y0 = browser.evaluate("(() => { const r = document.getElementById('timeline').getBoundingClientRect();"
                                      " return [r.x, r.y + r.height / 2, r.width]; })()")[:2]
            width = browser.evaluate("document.getElementById('timeline').getBoundingClientRect().width")
            mark_x = x0 + 8 + (width - 16) * 2674 / 4017
            landed = []
            for kind, dx in (("mousePressed", 12), ("mouseMoved", 2), ("mouseMoved", -3), ("mouseReleased", -3)):
                browser.send("Input.dispatchMouseEvent", {"type": kind, "x": mark_x + dx, "y": y0, "button": "left",
                                                          "buttons": 1 if kind != "mouseReleased" else 0,
                                                          "clickCount": 1})
                time.sleep(0.4)
                landed.append(browser.evaluate("window.echocube.refresh()"))
            if not (landed[0] > 2684 and landed[1] == 2674 and landed[2] < 2674):
                raise Failure(f"the drag near the mark at 2674 landed on {landed}")
            if browser.evaluate("document.activeElement.id") == "timeline":
                raise Failure("the timeline kept the focus after the drag")
            results.append(f"a drag lands on {landed[:3]} around the mark at 2674")
            # Esc pressed and let go while paused is not the show's at the resume;
            # pressed while paused and still held at the resume, it is.
            browser.press("End", "End", 35)
            browser.wait_for("window.echocube.refresh() === 3250", 10)
            browser.press("Escape", "Escape", 27)
            browser.press(" ", "Space", 32)
            seen = browser.wait_for("!window.echocube.paused() && window.echocube.refresh() > 3280 && "
                                    "window.echocube.state()", 10)
            if seen != "playing":
                raise Failure("Esc tapped while paused ended the show at the resume")
            browser.press(" ", "Space", 32)
            browser.wait_for("window.echocube.paused()", 5)
            browser.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": "Escape", "code": "Escape",
                                                    "windowsVirtualKeyCode": 27})
            browser.press(" ", "Space", 32)
            browser.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": "Escape", "code": "Escape",
                                                    "windowsVirtualKeyCode": 27})
            browser.wait_for("window.echocube.state() === 'ended'", 10)
            results.append("Esc tapped while paused ignored, held through the resume taken")
            # The end screen names no moment.
            if browser.evaluate("location.hash"):
                raise Failure(f"the end screen keeps {browser.evaluate('location.hash')}")
            # A link near the end, played: the end counts what was shown, in the show's time.
            browser.navigate("about:blank")
            browser.navigate(url + "#refresh=4010&play")
            text = browser.wait_for("window.echocube.state() === 'ended' && "
                                    "document.getElementById('message').textContent", 30)
            if text != "The show has ended: 8 refreshes shown, 0.1 s of the show.":
                raise Failure(f"the end says {text!r}")
            results.append(text)
            # A link past the end says so, and the show plays from its start.
            browser.navigate("about:blank")
            browser.navigate(url + "#refresh=99999")
            text = browser.wait_for("window.echocube.state() === 'ready' && "
                                    "document.getElementById('message').textContent", 30)
            if "past the show's end" not in text or browser.evaluate("location.hash"):
                raise Failure(f"#refresh=99999 says {text!r} at {browser.evaluate('location.href')}")
            results.append(text.split(":")[0])
            # C copies a link to the refresh on show.
            browser.send("Browser.grantPermissions", {"permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]},
                         session=False)
            browser.navigate("about:blank")
            browser.navigate(url + "#refresh=1234")
            browser.wait_for("window.echocube.paused() && window.echocube.refresh() === 1234", 30)
            browser.press("c", "KeyC", 67)
            said = browser.wait_for("!document.getElementById('said').hidden && "
                                    "document.getElementById('said').textContent", 5)
            copied = browser.evaluate("navigator.clipboard.readText()", await_promise=True)
            if not copied.endswith("#refresh=1234") or "1234" not in said:
                raise Failure(f"C copied {copied!r} and said {said!r}")
            results.append(f"C copied {copied}")
            return "; ".join(results)

        check("focus, Esc while paused, links to a moment and the end", focus_links_and_the_end)

        def wrong_start():
            wrong = []
            for fragment, expected in (("#refresh=abc", "#refresh takes a refresh number"),
                                       ("#t=-3", "#t takes seconds (35.5) or minutes and seconds (0:35.5), not '-3'"),
                                       ("#t=1&refresh=2", "both say where to start")):
                browser.navigate("about:blank")
                browser.navigate(url + fragment)
                text = browser.wait_for("window.echocube.state() === 'failed' && "
                                        "document.getElementById('message').textContent", 30)
                if expected not in text:
                    wrong.append(f"{fragment}: {text!r}")
            if wrong:
                raise Failure("; ".join(wrong))
            return "3 starts refused at load"

        check("a start the address cannot give is refused at load", wrong_start)

        def paused_picture(query, width, height, scale, drawing, label):
            def test():
                browser.resize(width, height, scale)
                browser.navigate(url + query)
                browser.wait_for("window.echocube.state() === 'ready'", 60)
                used = browser.evaluate("window.echocube.drawing()")
                if drawing not in used:
                    raise Failure(f"the page draws with {used}, not {drawing}")
                browser.click(width // 2, height // 2)
                # However late a busy machine has made the show, the title scene is up.
                browser.wait_for("window.echocube.refresh() > 150", 30)
                browser.press("p", "KeyP", 80)
                # The frame asked for before P may still come.
                time.sleep(0.5)
                frames, drawn = browser.evaluate("[window.echocube.frames(), window.echocube.drawn()]")
                time.sleep(1)
                now = browser.evaluate("[window.echocube.frames(), window.echocube.drawn(), window.echocube.refresh()]")
                if now[:2] != [frames, drawn]:
                    raise Failure(f"while paused the page ran {now[0] - frames} animation frames and drew "
                                  f"{now[1] - drawn} pictures")
                hide_controls()
                shot = browser.screenshot(shots and shots / f"{label.replace(' ', '-')}.png")
                result = check_picture(shot, native_refresh(options.native, now[2]), label,
                                       integer="integer" in query)
                browser.press("p", "KeyP", 80)
                browser.wait_for(f"window.echocube.refresh() > {now[2]} && window.echocube.drawn() > {drawn}", 10)
                return f"refresh {now[2]}, {result}"
            return test

        for query, width, height, scale, drawing, label in [
            ("", 1280, 720, 1, "canvas", "canvas wide"),
            ("", 600, 800, 1.5, "canvas", "canvas tall at 1.5"),
            ("?draw=webgl", 1280, 720, 1, "webgl", "webgl wide"),
            ("?draw=webgl", 700, 700, 1.25, "webgl", "webgl square at 1.25"),
            ("?integer", 1280, 720, 1, "canvas", "canvas whole pixels"),
            ("?draw=webgl&integer", 700, 700, 1.25, "webgl", "webgl whole pixels at 1.25"),
        ]:
            check(f"paused, draws nothing, shows the native picture: {label}",
                  paused_picture(query, width, height, scale, drawing, label))
        browser.resize(1280, 720)

        def escape_and_again():
            # Still playing from the last case; phase 8 begins at refresh 3,250, some
            # 46 s into the show.
            browser.wait_for("window.echocube.refresh() > 3300", 120)
            # P with Ctrl, Alt or Meta is not the show's P, nor Esc with them its Esc.
            browser.evaluate("window.taken = []; window.addEventListener("
                             "'keydown', (e) => window.taken.push(e.defaultPrevented))")
            for modifiers in (CTRL, ALT, META):
                browser.press("p", "KeyP", 80, modifiers)
                browser.press("Escape", "Escape", 27, modifiers)
            seen = browser.evaluate("window.echocube.refresh()")
            browser.wait_for(f"window.echocube.refresh() > {seen}", 5)
            if any(browser.evaluate("window.taken")) or browser.evaluate("window.echocube.state()") != "playing":
                raise Failure(f"the page took P or Esc with a modifier: {browser.evaluate('window.taken')}")
            browser.press("Escape", "Escape", 27)
            message = browser.wait_for("window.echocube.state() === 'ended' && "
                                       "document.getElementById('message').textContent", 30)
            refreshes = int(message.split(": ")[1].split()[0].replace(",", ""))
            if not 3300 < refreshes < 4018:
                raise Failure(f"Esc in phase 8 should end the show early: {message!r}")
            if "again" not in browser.evaluate("document.getElementById('start').textContent"):
                raise Failure("the page does not offer to play again")
            # Esc ends the show; it never starts it again, nor do the browser's keys.
            browser.evaluate("document.activeElement.blur()")
            browser.press("Escape", "Escape", 27)
            browser.press("r", "KeyR", 82, CTRL)
            browser.press("F5", "F5", 116)
            browser.press(" ", "Space", 32, CTRL)
            time.sleep(0.5)
            if browser.evaluate("window.echocube.state()") != "ended":
                raise Failure("Esc, Ctrl+R, F5 or Ctrl+Space started the show again")
            browser.press(" ", "Space", 32)
            browser.wait_for("window.echocube.state() === 'playing' && window.echocube.refresh() > 10", 30)
            return message

        check("Esc in phase 8 ends the show, the browser's keys do not start it again, Space does",
              escape_and_again)

        def axe_finds_nothing():
            # axe-core, put into the page through DevTools (which no page policy
            # refuses), in each of the page's screens.
            axe = (checks / "axe-core" / "axe.min.js").read_text()

            def violations(screen):
                browser.evaluate(axe)
                found = browser.evaluate("axe.run(document).then((result) => result.violations.map((v) => "
                                         "`${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`))",
                                         await_promise=True)
                return [f"{screen}: {violation}" for violation in found]

            found = []
            browser.navigate("about:blank")
            browser.navigate(url)
            browser.wait_for("window.echocube.state() === 'ready'", 60)
            found += violations("start")
            browser.click(640, 360)
            browser.wait_for("window.echocube.state() === 'playing' && window.echocube.refresh() > 100", 30)
            browser.send("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": 600, "y": 300})
            found += violations("playing")
            browser.press("p", "KeyP", 80)
            browser.wait_for("window.echocube.paused()", 5)
            found += violations("paused")
            browser.navigate("about:blank")
            browser.navigate(url + "#refresh=4010&play")
            browser.wait_for("window.echocube.state() === 'ended'", 30)
            # With the mouse still for longer than the controls take to hide.
            time.sleep(2.5)
            found += violations("end")
            if found:
                raise Failure("; ".join(found))
            return "no violation in the start, playing, paused and end screens"

        def lighthouse():
            # Lighthouse as a phone sees the page (its default), with Debian's Chromium,
            # from scripts/serve-web (compressed copies, caching headers).
            with tempfile.TemporaryDirectory() as folder:
                report = pathlib.Path(folder) / "report.json"
                flags = "--headless=new" + (" --no-sandbox" if os.geteuid() == 0 else "")
                result = subprocess.run(
                    ["node", str(checks / "lighthouse" / "cli" / "index.js"), url, "--quiet", "--output=json",
                     f"--output-path={report}", f"--chrome-flags={flags}",
                     "--only-categories=performance,accessibility,best-practices,seo"],
                    capture_output=True, text=True, env=dict(os.environ, CHROME_PATH=chromium), timeout=300)
                if result.returncode != 0 or not report.exists():
                    raise Failure(f"lighthouse exited {result.returncode}: {result.stderr[-2000:]}")
                found = json.loads(report.read_text())
            scores = {key: category["score"] for key, category in found["categories"].items()}
            wanted = {"performance": 0.95, "accessibility": 1, "best-practices": 1, "seo": 1}
            short = []
            for key, least in wanted.items():
                if scores.get(key) is None or scores[key] < least:
                    audits = [ref["id"] for ref in found["categories"].get(key, {}).get("auditRefs", [])
                              if ref.get("weight", 0) > 0 and (found["audits"][ref["id"]].get("score") or 0) < 1]
                    short.append(f"{key} {scores.get(key)} (at least {least}; short: {', '.join(audits)})")
            layout_shift = found["audits"]["cumulative-layout-shift"]["numericValue"]
            if layout_shift >= 0.1:
                short.append(f"cumulative layout shift {layout_shift:.3f} (under 0.1)")
            if short:
                raise Failure("; ".join(short))
            return (", ".join(f"{key} {round(100 * score)}" for key, score in scores.items()) +
                    f"; layout shift {layout_shift:.3f}, largest paint "
                    f"{found['audits']['largest-contentful-paint']['displayValue']}")

        if checks:
            check("axe-core finds nothing wrong in the page's screens", axe_finds_nothing)
            check("Lighthouse on a phone: performance at least 95, the rest 100, no layout shift", lighthouse)

        def no_policy_report():
            reports = [m for m in browser.browser_messages if "Content Security Policy" in m
                       or "Content-Security-Policy" in m]
            if reports:
                raise Failure("; ".join(reports[:3]))
            return f"none in {len(browser.browser_messages)} messages of the browser's"

        check("the Content-Security-Policy never refused anything the page did", no_policy_report)

        if options.cpu_seconds > 0:
            browser.navigate(url)
            browser.wait_for("window.echocube.state() === 'ready'", 60)
            browser.click(640, 360)
            time.sleep(2)
            before, start = browser.cpu_seconds(), time.monotonic()
            time.sleep(options.cpu_seconds)
            after, elapsed = browser.cpu_seconds(), time.monotonic() - start
            used = {kind: after.get(kind, 0) - before.get(kind, 0) for kind in after}
            total = sum(used.values())
            print(f"cpu: {total:.2f} s of CPU in {elapsed:.1f} s of playing ({100 * total / elapsed:.0f}% of a core): "
                  + ", ".join(f"{kind} {seconds:.2f} s" for kind, seconds in sorted(used.items())), flush=True)
    finally:
        browser.close()
        server.terminate()
        server.wait()

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"page_test: {failure}", file=sys.stderr)
        sys.exit(1)
