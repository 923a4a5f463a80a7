#!/usr/bin/env python3
"""The web page in headless Chromium, held to the native program.

    tests/web/page_test.py --native build/echocube [--cpu-seconds S]
                           [--screenshots DIR]

Serves the page (build-web/ of this checkout) with scripts/serve-web on 127.0.0.1
and drives Chromium (found on PATH, or named by $CHROMIUM) through its DevTools
protocol on a pipe. Checks:
  - the deterministic mode's #digest line equals `echocube record - --format hash`,
    without Esc and with an Esc script inside phase 8, and for ranges (&from=N&to=M)
    that the player's seek reaches, as the native recorder's does;
  - a start-up failure shows the program's own message, as the native program prints it;
  - in real time, a few seconds after a click, the screenshot shows a 4:3 picture of
    many colours, centred, with bars of one colour around it, in a wide window and in
    a tall one; P holds the picture still and P again lets it go on; Esc in phase 8
    ends the show, the page says so, Esc again does not start it, and a key does.
Prints the page's and the native program's time for the whole show. With
--cpu-seconds S it also plays the show in real time for S seconds and prints the CPU
time Chromium's processes used meanwhile (a measurement, not a check).
"""
import argparse
import base64
import fcntl
import json
import os
import pathlib
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
# Esc pressed and released inside phase 8 (refreshes 3,250 to 4,017): the show ends
# after that frame.
ESC_IN_PHASE_8 = (3600, 3601)


class Failure(Exception):
    pass


class Browser:
    """Headless Chromium, spoken to over --remote-debugging-pipe (fds 3 and 4)."""

    def __init__(self, executable, width, height):
        self.profile = tempfile.mkdtemp(prefix="echocube-chromium-")
        to_browser, self.writer = os.pipe()
        self.reader, from_browser = os.pipe()
        args = [
            executable, "--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
            f"--window-size={width},{height}", "about:blank",
        ]
        # Chromium will not start as root with its sandbox; nobody else needs this.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def place_pipes():
            high_in = fcntl.fcntl(to_browser, fcntl.F_DUPFD, 10)
            high_out = fcntl.fcntl(from_browser, fcntl.F_DUPFD, 10)
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)

        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                        pass_fds=(3, 4), preexec_fn=place_pipes)
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.loaded = False
        self.session = None
        targets = self.send("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.send("Target.attachToTarget", {"targetId": page["targetId"], "flatten": True})["sessionId"]
        self.send("Runtime.enable")
        self.send("Page.enable")
        self.resize(width, height)

    def close(self):
        try:
            self.send("Browser.close", session=False, timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.writer)
        os.close(self.reader)
        shutil.rmtree(self.profile, ignore_errors=True)

    def browser_log(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def _receive(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.reader], [], [], left)[0]:
                raise Failure("Chromium did not answer in time")
            chunk = os.read(self.reader, 1 << 20)
            if not chunk:
                raise Failure("Chromium went away:\n" + self.browser_log())
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None, timeout=60):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        session = self.session if session is None else session
        if session:
            message["sessionId"] = session
        os.write(self.writer, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self._receive(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise Failure(f"{method}: {reply['error']}")
                return reply["result"]
            self._note(reply)

    def _note(self, event):
        if event.get("method") in ("Runtime.consoleAPICalled", "Runtime.exceptionThrown"):
            self.events.append(event["params"])
        elif event.get("method") == "Page.loadEventFired":
            self.loaded = True

    def page_messages(self):
        lines = []
        for event in self.events:
            if "exceptionDetails" in event:
                lines.append("exception: " + json.dumps(event["exceptionDetails"])[:400])
            else:
                lines.append(event["type"] + ": " + " ".join(str(a.get("value", a.get("description", "")))
                                                              for a in event.get("args", [])))
        return "\n".join(lines)

    def resize(self, width, height):
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def navigate(self, url, timeout=60):
        """Loads `url` and returns once its load event has fired."""
        self.events.clear()
        self.loaded = False
        self.send("Page.navigate", {"url": url})
        deadline = time.monotonic() + timeout
        while not self.loaded:
            self._note(self._receive(deadline))

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in result:
            raise Failure(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.1)
        state = self.evaluate("window.echocube ? window.echocube.state() + ' at refresh ' + window.echocube.refresh() : "
                              "document.readyState")
        raise Failure(f"the page never satisfied {expression} within {timeout} s (it is {state})\n"
                      f"{self.page_messages()}")

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def press(self, key, code, key_code):
        for kind in ("keyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent",
                      {"type": kind, "key": key, "code": code, "windowsVirtualKeyCode": key_code})

    def screenshot(self, save_as=None):
        png = base64.b64decode(self.send("Page.captureScreenshot", {"format": "png"})["data"])
        if save_as:
            pathlib.Path(save_as).write_bytes(png)
        return decode_png(png)

    def cpu_seconds(self):
        """CPU time of every Chromium process, as Chromium counts it, by process type."""
        processes = self.send("SystemInfo.getProcessInfo", session=False)["processInfo"]
        totals = {}
        for process in processes:
            totals[process["type"]] = totals.get(process["type"], 0.0) + process["cpuTime"]
        return totals


def decode_png(data):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("the screenshot is not a PNG")
    position, idat, header = 8, b"", None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        position += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace:
        raise Failure(f"unexpected PNG form: depth {depth}, colour type {colour_type}, interlace {interlace}")
    channels = 3 if colour_type == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def picture_rect(width, height):
    """Where the page puts the 4:3 picture in a window of this size (its layout())."""
    w, h = width, round(width * 3 / 4)
    if h > height:
        w, h = round(height * 4 / 3), height
    return (width - w) // 2, (height - h) // 2, w, h


def check_letterboxed(shot, label):
    """A 4:3 picture of many colours, centred, with one colour all around it."""
    width, height, rows = shot
    x0, y0, w, h = picture_rect(width, height)
    outside = {rows[y][x] for y in range(height) for x in range(width)
               if not (x0 <= x < x0 + w and y0 <= y < y0 + h)}
    if len(outside) != 1:
        raise Failure(f"{label}: the bars around the picture are not one colour: {sorted(outside)[:8]}")
    bar = outside.pop()
    inside = {rows[y][x] for y in range(y0, y0 + h) for x in range(x0, x0 + w)}
    if len(inside) <= 16:
        raise Failure(f"{label}: the picture has only {len(inside)} colours")
    # The picture reaches the edges of its 4:3 rectangle on every side.
    edges = {
        "left": [rows[y][x0] for y in range(y0, y0 + h)],
        "right": [rows[y][x0 + w - 1] for y in range(y0, y0 + h)],
        "top": [rows[y0][x] for x in range(x0, x0 + w)],
        "bottom": [rows[y0 + h - 1][x] for x in range(x0, x0 + w)],
    }
    for side, pixels in edges.items():
        if all(pixel == bar for pixel in pixels):
            raise Failure(f"{label}: the picture's {side} edge is all bar colour: not where a 4:3 picture belongs")
    return f"{label}: {width}x{height}, picture {w}x{h} at ({x0}, {y0}), {len(inside)} colours, bars {bar}"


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
    options = parser.parse_args()
    shots = pathlib.Path(options.screenshots) if options.screenshots else None
    if shots:
        shots.mkdir(parents=True, exist_ok=True)
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        raise Failure("no chromium on PATH (scripts/setup-debian.sh web installs it; $CHROMIUM names another)")

    passed = failed = 0

    def check(name, test):
        nonlocal passed, failed
        try:
            detail = test()
            passed += 1
            print(f"ok   {name}" + (f": {detail}" if detail else ""), flush=True)
        except Failure as failure:
            failed += 1
            print(f"FAIL {name}: {failure}", flush=True)

    server, url = serve()
    browser = Browser(chromium, 1280, 720)
    try:
        def digest_case(query, native_args):
            def test():
                native, native_seconds = native_run(options.native, *native_args)
                if native.returncode != 0:
                    raise Failure(f"the native program exited {native.returncode}: {native.stderr}")
                browser.navigate(url + query)
                title = browser.wait_for("['done', 'failed'].includes(document.title) && document.title", 900)
                line = browser.evaluate("document.getElementById('digest').textContent")
                said = browser.evaluate("document.getElementById('message').textContent")
                if title != "done" or line != native.stdout.strip():
                    raise Failure(f"the page wrote {line!r} ({title}: {said}), the native program "
                                  f"{native.stdout.strip()!r}\n{browser.page_messages()}")
                return f"{line}; page: {said} native: {native_seconds:.2f} s"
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
            check(f"digest of {query[1:]}", digest_case(query, native_args))

        def start_up_failure():
            native, _ = native_run(options.native, "--xms-free", "1000")
            expected = native.stderr.strip()
            if native.returncode != 1 or not expected:
                raise Failure(f"the native program exited {native.returncode} with {native.stderr!r}")
            browser.navigate(url + "?xms-free=1000")
            browser.wait_for("document.getElementById('overlay').classList.contains('clickable')", 60)
            browser.click(640, 360)
            shown = browser.wait_for("!document.getElementById('console').hidden && "
                                     "document.getElementById('console').textContent", 30)
            if shown.strip() != expected:
                raise Failure(f"the page shows {shown!r}, the native program printed {expected!r}")
            return f"{expected.splitlines()[-1]!r}"

        check("start-up failure shows the program's message", start_up_failure)

        def real_time():
            browser.resize(1280, 720)
            browser.navigate(url)
            message = browser.wait_for("document.getElementById('overlay').classList.contains('clickable') && "
                                       "document.getElementById('message').textContent", 60)
            if "click" not in message.lower() or "key" not in message.lower():
                raise Failure(f"the page does not say how to start: {message!r}")
            browser.click(640, 360)
            time.sleep(4)
            # However late a busy machine has made the show, the title picture is up.
            browser.wait_for("window.echocube.refresh() > 100", 30)
            wide = browser.screenshot(shots and shots / "wide.png")
            result = [check_letterboxed(wide, "wide window")]
            browser.resize(600, 800)
            # Laid out for the new size, and a refresh drawn since.
            seen = browser.wait_for("document.getElementById('screen').style.width === '600px' && "
                                    "window.echocube.refresh()", 30)
            browser.wait_for(f"window.echocube.refresh() > {seen}", 30)
            tall = browser.screenshot(shots and shots / "tall.png")
            result.append(check_letterboxed(tall, "tall window"))
            browser.resize(1280, 720)
            return "; ".join(result)

        check("real time: a 4:3 picture, centred and letterboxed", real_time)

        def pause():
            # The title scene moves at every refresh: still only while paused.
            def moving():
                first = browser.screenshot()
                time.sleep(0.3)
                return browser.screenshot() != first
            if not moving():
                raise Failure("the picture was still before P")
            browser.press("p", "KeyP", 80)
            time.sleep(0.2)
            if moving():
                raise Failure("the picture still moves after P")
            browser.press("p", "KeyP", 80)
            time.sleep(0.2)
            if not moving():
                raise Failure("the picture stays still after P again")
            return ""

        check("P pauses and goes on", pause)

        def escape_and_again():
            # Phase 8 begins at refresh 3,250, some 46 s into the show.
            browser.wait_for("window.echocube.refresh() > 3300", 120)
            browser.press("Escape", "Escape", 27)
            message = browser.wait_for("window.echocube.state() === 'ended' && "
                                       "document.getElementById('message').textContent", 30)
            refreshes = int(message.split(": ")[1].split()[0])
            if not 3300 < refreshes < 4018:
                raise Failure(f"Esc in phase 8 should end the show early: {message!r}")
            if "again" not in browser.evaluate("document.getElementById('hint').textContent"):
                raise Failure("the page does not offer to play again")
            # Esc ends the show; it never starts it again.
            browser.press("Escape", "Escape", 27)
            time.sleep(0.5)
            if browser.evaluate("window.echocube.state()") != "ended":
                raise Failure("Esc started the show again")
            browser.press(" ", "Space", 32)
            browser.wait_for("window.echocube.state() === 'playing' && window.echocube.refresh() > 10", 30)
            return message

        check("Esc in phase 8 ends the show; a key plays it again", escape_and_again)

        if options.cpu_seconds > 0:
            browser.navigate(url)
            browser.wait_for("document.getElementById('overlay').classList.contains('clickable')", 60)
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
