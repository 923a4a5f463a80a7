"""Chromium driven through its DevTools protocol on a pipe, and a static web server for
a folder: what the page's test and the page's measuring script share.

    browser = Browser(executable, width, height)                 headless, no GPU
    browser = Browser(executable, width, height, headless=False,
                      flags=["--enable-unsafe-swiftshader"], env=...)  a window (Xvfb)
    server = StaticServer(folder)    serves `folder` on 127.0.0.1: server.url, server.close()
"""
import base64
import fcntl
import functools
import http.server
import json
import os
import pathlib
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib


class Failure(Exception):
    pass


class Browser:
    """Chromium, spoken to over --remote-debugging-pipe (fds 3 and 4), attached to its page."""

    def __init__(self, executable, width, height, headless=True, flags=(), env=None, emulate_size=True):
        self.profile = tempfile.mkdtemp(prefix="echocube-chromium-")
        to_browser, self.writer = os.pipe()
        self.reader, from_browser = os.pipe()
        args = [
            executable, "--disable-quic", "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
            f"--window-size={width},{height}", *flags,
        ]
        if headless:
            args[1:1] = ["--headless=new", "--disable-gpu"]
        # Chromium will not start as root with its sandbox; nobody else needs this.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        if not any(flag.startswith("--app=") for flag in flags):
            args.append("about:blank")

        def place_pipes():
            high_in = fcntl.fcntl(to_browser, fcntl.F_DUPFD, 10)
            high_out = fcntl.fcntl(from_browser, fcntl.F_DUPFD, 10)
            os.dup2(high_in, 3)
            os.dup2(high_out, 4)

        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                        pass_fds=(3, 4), preexec_fn=place_pipes, env=env)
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
        # What the browser itself says of the page (a Content-Security-Policy report,
        # a failed load), kept over every page visited.
        self.browser_messages = []
        self.send("Runtime.enable")
        self.send("Page.enable")
        self.send("Log.enable")
        if emulate_size:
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
            if event["params"].get("type") == "error":
                self.browser_messages.append(" ".join(str(a.get("value", a.get("description", "")))
                                                      for a in event["params"].get("args", [])))
        elif event.get("method") == "Log.entryAdded":
            entry = event["params"]["entry"]
            self.browser_messages.append(f"{entry.get('level')}: {entry.get('text')} ({entry.get('url', '')})")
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

    def resize(self, width, height, scale=1):
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": False})

    def navigate(self, url, timeout=60):
        """Loads `url` and returns once its load event has fired."""
        self.events.clear()
        self.loaded = False
        self.send("Page.navigate", {"url": url})
        deadline = time.monotonic() + timeout
        while not self.loaded:
            self._note(self._receive(deadline))

    def evaluate(self, expression, await_promise=False):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": await_promise})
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

    def press(self, key, code, key_code, modifiers=0):
        """A key down and up; modifiers: 1 Alt, 2 Ctrl, 4 Meta, 8 Shift."""
        for kind in ("keyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent", {"type": kind, "key": key, "code": code,
                                                 "windowsVirtualKeyCode": key_code, "modifiers": modifiers})

    def screenshot(self, save_as=None):
        png = base64.b64decode(self.send("Page.captureScreenshot", {"format": "png"})["data"])
        if save_as:
            pathlib.Path(save_as).write_bytes(png)
        return decode_png(png)

    def allow_downloads(self, folder):
        """Files the page downloads go into `folder`."""
        self.send("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(folder)}, session=False)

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


class StaticServer:
    """A folder served on 127.0.0.1 from a thread of this process, .wasm as application/wasm."""

    def __init__(self, folder):
        class Handler(http.server.SimpleHTTPRequestHandler):
            extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, ".wasm": "application/wasm"}

            def log_message(self, format, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            def handle_error(self, request, client_address):
                # A browser that leaves a page while a file of it loads closes the
                # connection: nothing went wrong here.
                if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
                    super().handle_error(request, client_address)

        self.server = Server(("127.0.0.1", 0), functools.partial(Handler, directory=str(folder)))
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
