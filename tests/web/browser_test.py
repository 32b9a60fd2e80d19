#!/usr/bin/python3
"""The web page in a real headless Chromium, driven by selenium, updating the
simulated device of kestan-ptydevice in real time.

    browser_test.py PAGE_DIR KESTAN_PTYDEVICE KESTAN_CLI TEST_PAGE_DIR KESTAN_DATASET KESTAN_DATASET_GEN
                    TEST_KEYS_DIR [--update-docs]

The page is served from 127.0.0.1 as built (PAGE_DIR), and so is the same
page built with the web build's test key as its trusted key (TEST_PAGE_DIR;
TEST_KEYS_DIR holds that key's private half, which signs the test's
archives). Headless Chromium reaches no USB
adapter, so a TEST-ONLY stand-in for navigator.serial (serial_standin.js,
never shipped) is put into the page before its own scripts; it relays the
bytes and the break over a WebSocket to a relay here, which holds the pty of
kestan-ptydevice (38400 baud, the echo; a break is SIGUSR1). Closing the
WebSocket from the relay pulls the adapter out.

Cases: a full update and the question answered with Yes (a second device is
updated) and then No, with the About list beside `kestan-cli --list`; the bridge; the adapter pulled out in the middle and
plugged back, after which the update completes; the message of a browser
without Web Serial; and data sets picked through the page's file input: on
the test page a tampered archive refused with kestan-dataset's words and its
cause, then a good one accepted (name, version, digest, signer shown) and a
device updated with it; a set accepted while a device is being written,
taken for the next device only; on the shipped page, which trusts no key,
an unsigned and a signed archive used with a warning each. --update-docs copies the screenshot taken in the middle
of the update to docs/screenshot-web-update.png.

Everything it starts (the servers, kestan-ptydevice, Chromium) it stops
whatever happens; every wait is bounded. Without Chromium, its driver,
selenium or websockets it skips with one line and exits 77.
"""

import re
import asyncio
import functools
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

from archive_fixture import RENAMED_ROW, RENAMED_SECOND_ROW, SET_NAME, SET_VERSION, Fixture, flip_bit

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
UPDATE_LIMIT_S = 60       # one device in real time takes about 13 s
PAGE_LIMIT_S = 20
UNPLUG_AT_PERCENT = 30
SCREENSHOT_AT_PERCENT = 40
UNPLUGGED_ROW_LIMIT_S = 30

try:
    import websockets
    import websockets.server
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as missing:
    print(f"web.browser: skipped: {missing.name} is not installed (scripts/setup web)")
    sys.exit(SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PageServer:
    """The built page over HTTP on 127.0.0.1, as `python3 -m http.server` serves it."""

    def __init__(self, directory):
        handler = functools.partial(QuietHandler, directory=directory)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class PtyDevice:
    """kestan-ptydevice serving one kind of device on a pty."""

    def __init__(self, program, work, kind):
        self.link = os.path.join(work, f"tty-{kind}")
        self.status = os.path.join(work, f"status-{kind}")
        self.process = subprocess.Popen([program, "--device", kind, "--link", self.link, "--status", self.status],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        end = time.monotonic() + 10
        while not os.path.exists(self.link):
            if time.monotonic() > end or self.process.poll() is not None:
                raise RuntimeError(f"kestan-ptydevice did not make {self.link}")
            time.sleep(0.05)

    def break_pulse(self):
        self.process.send_signal(signal.SIGUSR1)

    def devices(self):
        """The status file's lines: one per device, what it holds."""
        with open(self.status) as f:
            return [line.strip() for line in f if line.strip()]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)


class Relay:
    """The WebSocket end of the stand-in adapter: bytes to and from the pty,
    the break as SIGUSR1. One connection is one adapter plugged in: the pty
    is opened when it comes and closed when it goes."""

    def __init__(self):
        self.device = None
        self.loop = asyncio.new_event_loop()
        self.connections = set()
        self.breaks = 0
        self.port = free_port()
        self.url = f"ws://127.0.0.1:{self.port}/"
        ready = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(ready,), daemon=True)
        self.thread.start()
        if not ready.wait(10):
            raise RuntimeError("the relay did not start")

    def _run(self, ready):
        asyncio.set_event_loop(self.loop)
        self.server = self.loop.run_until_complete(
            websockets.server.serve(self._serve, "127.0.0.1", self.port, max_size=None))
        ready.set()
        self.loop.run_forever()

    async def _serve(self, websocket, *_):
        fd = os.open(self.device.link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(fd, termios.TCSANOW)
        self.connections.add(websocket)
        outgoing = asyncio.Queue()

        def readable():
            try:
                data = os.read(fd, 4096)
            except BlockingIOError:
                return
            except OSError:
                data = b""
            if data:
                outgoing.put_nowait(data)

        async def send():
            while True:
                data = await outgoing.get()
                await websocket.send(data)

        self.loop.add_reader(fd, readable)
        sender = asyncio.ensure_future(send())
        try:
            async for message in websocket:
                if isinstance(message, bytes):
                    os.write(fd, message)
                elif json.loads(message).get("break"):
                    self.breaks += 1
                    self.device.break_pulse()
        except websockets.ConnectionClosed:
            pass
        finally:
            sender.cancel()
            self.loop.remove_reader(fd)
            os.close(fd)
            self.connections.discard(websocket)

    def pull_out(self):
        """Closes every connection: the adapter is pulled out."""
        async def close_all():
            for websocket in list(self.connections):
                await websocket.close()
        asyncio.run_coroutine_threadsafe(close_all(), self.loop).result(timeout=10)

    def stop(self):
        async def shut():
            self.server.close()
            await self.server.wait_closed()
        try:
            asyncio.run_coroutine_threadsafe(shut(), self.loop).result(timeout=10)
        finally:
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(timeout=10)


def start_chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 f"--user-data-dir={profile}", "--window-size=900,640"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


# Every text the rows have shown, gathered in the page as it changes.
WATCH_ROWS = """
window.__seenRows = [];
new MutationObserver(function () {
  document.querySelectorAll('#rows li').forEach(function (li) {
    if (li.textContent && window.__seenRows[window.__seenRows.length - 1] !== li.textContent &&
        window.__seenRows.indexOf(li.textContent) < 0) window.__seenRows.push(li.textContent);
  });
}).observe(document.getElementById('rows'), { childList: true, subtree: true, characterData: true });
"""


class Case:
    def __init__(self, name):
        self.name = name
        self.failures = []

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok


class Browser:
    def __init__(self, driver, page_url, relay):
        self.driver = driver
        self.page_url = page_url
        self.relay = relay

    def open_page(self, inject, url=None):
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": inject})
        self.driver.get(url or self.page_url)

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def pick_file(self, path):
        """Picks a file through the data set's file input, as a user does."""
        self.driver.find_element(By.ID, "dataset-file").send_keys(path)

    def verdict(self, limit_s):
        """Waits for the check of a picked file to end; its class and text."""
        self.wait("the data set's verdict", lambda: self.driver.execute_script(
            "var v = document.getElementById('dataset-verdict'); return !v.hidden && v.className !== 'checking'"),
            limit_s)
        return (self.driver.execute_script("return document.getElementById('dataset-verdict').className"),
                self.text("dataset-verdict"),
                self.driver.execute_script("return document.getElementById('dataset-verdict').dataset.cause"))

    def about(self):
        return self.driver.execute_script(
            "return Array.from(document.querySelectorAll('#firmware li'), li => li.textContent)")

    def rows(self):
        return self.driver.execute_script("return Array.from(document.querySelectorAll('#rows li'), li => li.textContent)")

    def seen(self):
        return self.driver.execute_script("return window.__seenRows || []")

    def visible(self, element_id):
        return self.driver.execute_script(f"var e = document.getElementById('{element_id}'); return !!e && !e.hidden")

    def wait(self, what, condition, limit_s):
        """Waits at most limit_s for condition(); raises with `what` named."""
        try:
            return WebDriverWait(self.driver, limit_s, poll_frequency=0.1).until(lambda _: condition())
        except Exception as error:
            raise AssertionError(f"{what}: not within {limit_s} s; rows: {self.rows()}") from error

    def percent(self):
        for row in self.rows():
            if row.startswith("Programming, please wait ("):
                return int(row[len("Programming, please wait ("):].rstrip("%)").strip())
        return -1

    def click(self, element_id):
        self.driver.find_element(By.ID, element_id).click()


def committed(device, index=0):
    """The device took its commit of the image whole. Through the relay on a
    busy machine an answer can come after the updater's wait, and the commit
    is sent again: a second commit of the same image is no fault."""
    lines = device.devices()
    if len(lines) <= index:
        return False
    commits = re.search(r" commits=(\d+) ", lines[index])
    return commits is not None and int(commits.group(1)) >= 1 and lines[index].endswith("flash=matches")


def run_update_and_question(browser, device, shots, firmware):
    """A full update, Yes for a second device, and No at the end."""
    case = Case("update, then the question answered Yes and then No")
    browser.open_page(STANDIN)
    browser.wait("the page ready", lambda: browser.visible("updater") and browser.rows()[0] != "", PAGE_LIMIT_S)
    about = browser.driver.execute_script("return Array.from(document.querySelectorAll('#firmware li'), li => li.textContent)")
    case.check(about == firmware and len(firmware) > 0,
               f"the About list is kestan-cli --list: {len(about)} entries against {len(firmware)}")
    browser.driver.execute_script(WATCH_ROWS)
    case.check("Insert USB adapter please." in browser.rows(), "before an adapter is chosen the rows ask for one")
    case.check(not browser.visible("progress-box"), "no progress bar before any progress is told")
    browser.click("choose")
    browser.wait("programming past %d%%" % SCREENSHOT_AT_PERCENT,
                 lambda: browser.percent() >= SCREENSHOT_AT_PERCENT, UPDATE_LIMIT_S)
    # The bar follows the core's progress events, not the rows.
    bar = browser.driver.execute_script(
        "var p = document.getElementById('progress'); return [p.value, p.max]")
    case.check(browser.visible("progress-box") and bar[1] > 0 and 0 < bar[0] < bar[1],
               f"the bar shows the records written so far: {bar}")
    browser.driver.save_screenshot(shots)
    browser.wait("the question", lambda: browser.visible("question"), UPDATE_LIMIT_S)
    bar = browser.driver.execute_script(
        "var p = document.getElementById('progress'); return [p.value, p.max]")
    case.check(bar[0] == bar[1] > 0, f"the bar full once the image is written: {bar}")
    rows = browser.rows()
    case.check("Update done o.k." in rows, f"the rows end in the done row: {rows}")
    case.check(committed(device), f"the device committed the image: {device.devices()}")
    seen = browser.seen()
    case.check("USB adapter o.k." in seen, "the adapter was opened")
    case.check("   FT_SetLatencyTimer Failed" in seen and "   FT_SetChars Failed" in seen,
               "the page says that the latency timer and the event character cannot be set")
    text = browser.driver.find_element(By.ID, "question").text
    case.check("Update another device?" in text, f"the question's text: {text}")
    opened = browser.driver.execute_script("return window.__standin.log.filter(e => e.op === 'open')[0].options")
    case.check(opened == {"baudRate": 38400, "dataBits": 8, "stopBits": 1, "parity": "none", "flowControl": "none"},
               f"the port was opened at 38400 8N1 without flow control: {opened}")
    request = browser.driver.execute_script("return window.__standin.log.filter(e => e.op === 'requestPort')[0]")
    case.check(request["gesture"] and request["options"]["filters"] == [{"usbVendorId": 0x0403, "usbProductId": 0x6001}],
               f"the chooser was asked from a click, for FT232R adapters: {request}")

    browser.click("yes")
    case.check(not browser.visible("question"), "the question goes away once answered")
    browser.wait("the second device's question", lambda: browser.visible("question"), UPDATE_LIMIT_S)
    case.check(committed(device, 0) and "ID=01001:00001" in device.devices()[0],
               f"the second device took its commit: {device.devices()}")
    browser.click("no")
    browser.wait("the end", lambda: browser.visible("finished"), PAGE_LIMIT_S)
    case.check(not browser.visible("question"), "no question after No")

    # The bar's drawing, given a count.
    browser.driver.execute_script("window.kestanProgress.onProgress(50, 200)")
    shown = browser.driver.execute_script(
        "var p = document.getElementById('progress'); return [p.value, p.max,"
        " document.getElementById('progress-text').textContent]")
    case.check(browser.visible("progress-box") and shown == [50, 200, "50 / 200 records (25%)"],
               f"onProgress(50, 200) shows a quarter: {shown}")
    return case


def run_bridge(browser, device):
    case = Case("bridge: the device behind the bridge, then the bridge device")
    browser.open_page(STANDIN)
    browser.wait("the page ready", lambda: browser.visible("updater"), PAGE_LIMIT_S)
    browser.driver.execute_script(WATCH_ROWS)
    browser.click("choose")
    browser.wait("the question", lambda: browser.visible("question"), 2 * UPDATE_LIMIT_S)
    case.check("Bridge mode activated" in browser.seen(), "the rows told of the bridge")
    case.check(committed(device, 0) and committed(device, 1), f"both devices committed: {device.devices()}")
    case.check(browser.relay.breaks >= 2, f"the breaks reached the device: {browser.relay.breaks}")
    return case


def run_pulled_out(browser, device):
    case = Case("the adapter pulled out in the middle and plugged back")
    browser.open_page(STANDIN)
    browser.wait("the page ready", lambda: browser.visible("updater"), PAGE_LIMIT_S)
    browser.driver.execute_script(WATCH_ROWS)
    browser.click("choose")
    browser.wait("programming past %d%%" % UNPLUG_AT_PERCENT,
                 lambda: browser.percent() >= UNPLUG_AT_PERCENT, UPDATE_LIMIT_S)
    browser.relay.pull_out()
    browser.wait("the rows asking for the adapter", lambda: "Insert USB adapter please." in browser.rows(),
                 UNPLUGGED_ROW_LIMIT_S)
    case.check("Update done o.k." not in browser.seen(), "no success claimed for the cut update")
    case.check(" commits=0 " in device.devices()[0], f"nothing committed when pulled out: {device.devices()}")
    problem = browser.driver.find_element(By.ID, "problem").text
    case.check("disconnected" in problem, f"the page says the adapter was disconnected: {problem!r}")
    browser.driver.execute_script("window.__standin.plugIn()")
    browser.wait("the question after the update", lambda: browser.visible("question"), UPDATE_LIMIT_S)
    case.check("Update done o.k." in browser.rows(), f"the update completed: {browser.rows()}")
    case.check(committed(device), f"the device committed the image: {device.devices()}")
    return case


def run_without_web_serial(browser):
    case = Case("a browser without Web Serial")
    browser.open_page(NO_SERIAL)
    browser.wait("the message", lambda: browser.visible("unsupported"), PAGE_LIMIT_S)
    text = browser.driver.find_element(By.ID, "unsupported").text
    for word in ("Chrome", "Edge", "89", "Firefox", "151", "Safari", "Android", "kestan.exe", "kestan-cli",
                 "Debian package", "navigator.serial"):
        case.check(word in text, f"the message names {word}")
    case.check(not browser.visible("updater"), "no updater without Web Serial")
    return case


def short(hex_text):
    return hex_text[:12] + "\u2026"


def run_dataset_from_file(browser, device, fx, test_page_url):
    """On the page that trusts the test key: a tampered archive, then a good one."""
    case = Case("a data set from a file: a tampered archive refused, a good one accepted and a device updated with it")
    tampered_folder = fx.copy("browser-tampered")
    flip_bit(os.path.join(tampered_folder, "KX40_CZ.img"), 1000)
    tampered = fx.archive(tampered_folder)
    good = fx.archive(fx.good)
    browser.open_page(STANDIN, test_page_url)
    browser.wait("the page ready", lambda: browser.visible("updater") and browser.rows()[0] != "", PAGE_LIMIT_S)
    trust = browser.text("dataset-trust")
    case.check("web-test.pem" in trust and "only a data set signed by this key is accepted" in trust,
               f"the page names the key it trusts: {trust!r}")
    case.check("built into the page" in browser.text("dataset-in-use"), "the built-in set is in use at first")
    built_in_about = browser.about()

    browser.pick_file(tampered)
    outcome, text, cause = browser.verdict(PAGE_LIMIT_S)
    _, expected = fx.page_line(tampered_folder, tampered)
    case.check(outcome == "refused" and cause == "file differs", f"the tampered archive is refused: {outcome}, {cause}")
    case.check(text.startswith("Refused: " + expected + "."), f"the cause in kestan-dataset's words:\n"
               f"        page: {text!r}\n        kestan-dataset verify: {expected!r}")
    case.check("built into the page" in browser.text("dataset-in-use") and browser.about() == built_in_about,
               "the page goes on with the built-in set")

    browser.pick_file(good)
    outcome, text, _ = browser.verdict(PAGE_LIMIT_S)
    info = fx.info(fx.good)
    signer = info["signed by"].split(" ")[0]
    for word in (SET_NAME, "version " + SET_VERSION, "digest " + info["digest"][:12], "signed by " + short(signer),
                 "(web-test.pem)", "64 images"):
        case.check(outcome == "accepted" and word in text, f"the accepted set's verdict names {word!r}: {text!r}")
    browser.wait("the set in use", lambda: SET_NAME in browser.text("dataset-in-use"), PAGE_LIMIT_S)
    case.check(RENAMED_ROW in browser.about(), f"the About list is the set's: {RENAMED_ROW!r} in it")
    case.check(not browser.visible("dataset-warning"), "no warning for a set signed by a trusted key")

    browser.driver.execute_script(WATCH_ROWS)
    browser.click("choose")
    browser.wait("the question", lambda: browser.visible("question"), UPDATE_LIMIT_S)
    case.check(RENAMED_ROW in browser.seen(), f"the device was given the set's image {RENAMED_ROW!r}: {browser.seen()[:8]}")
    case.check(committed(device), f"the device committed the image: {device.devices()}")
    return case


def run_dataset_between_devices(browser, device, fx, test_page_url):
    """A set accepted while a device is being written waits for the next device."""
    case = Case("a data set accepted in the middle of an update is taken for the next device, not the current one")
    good = fx.archive(fx.good)
    browser.open_page(STANDIN, test_page_url)
    browser.wait("the page ready", lambda: browser.visible("updater") and browser.rows()[0] != "", PAGE_LIMIT_S)
    browser.driver.execute_script(WATCH_ROWS)
    browser.click("choose")
    browser.wait("programming past %d%%" % UNPLUG_AT_PERCENT,
                 lambda: browser.percent() >= UNPLUG_AT_PERCENT, UPDATE_LIMIT_S)
    browser.pick_file(good)
    outcome, text, _ = browser.verdict(PAGE_LIMIT_S)
    case.check(outcome == "accepted", f"the archive is accepted: {text!r}")
    waiting = browser.text("dataset-waiting") if browser.visible("dataset-waiting") else ""
    case.check(os.path.basename(good) in waiting, f"the page says the set waits for the next device: {waiting!r}")
    case.check("built into the page" in browser.text("dataset-in-use"), "the current device keeps the built-in set")
    browser.wait("the question", lambda: browser.visible("question"), UPDATE_LIMIT_S)
    seen = browser.seen()
    case.check("KX40_EN ver. 03.12" in seen and RENAMED_ROW not in seen,
               f"the first device got the built-in image: {seen[:8]}")
    case.check(committed(device), f"the first device committed: {device.devices()}")
    browser.click("yes")
    browser.wait("the set in use", lambda: SET_NAME in browser.text("dataset-in-use"), UPDATE_LIMIT_S)
    case.check(not browser.visible("dataset-waiting"), "nothing waits any more")
    browser.wait("the second device's question", lambda: browser.visible("question"), UPDATE_LIMIT_S)
    case.check(RENAMED_SECOND_ROW in browser.seen(), f"the second device got the set's image: {browser.seen()[-3:]}")
    case.check(committed(device, 0) and "ID=01001:00001" in device.devices()[0],
               f"the second device took its commit: {device.devices()}")
    return case


def run_datasets_on_shipped_page(browser, fx):
    """The page as shipped trusts no key: sets are used, each with a warning."""
    case = Case("the shipped page, which trusts no key: an unsigned and a signed archive used with a warning")
    unsigned_folder = fx.copy("browser-unsigned")
    for name in ("manifest", "manifest.sig"):
        os.remove(os.path.join(unsigned_folder, name))
    unsigned = fx.archive(unsigned_folder)
    browser.open_page(STANDIN)
    browser.wait("the page ready", lambda: browser.visible("updater"), PAGE_LIMIT_S)
    trust = browser.text("dataset-trust")
    case.check("No signing key is built into this page" in trust, f"the page says it trusts no key: {trust!r}")
    for archive, name, warned in ((unsigned, "unnamed", "not signed (no manifest)"),
                                  (fx.archive(fx.good), SET_NAME, "signature was not checked")):
        browser.pick_file(archive)
        outcome, text, _ = browser.verdict(PAGE_LIMIT_S)
        case.check(outcome == "accepted" and name in text and "not signed" in text,
                   f"{os.path.basename(archive)} is used, not signed: {outcome}: {text!r}")
        warning = browser.text("dataset-warning") if browser.visible("dataset-warning") else ""
        case.check(warned in warning, f"{os.path.basename(archive)}: the warning says {warned!r}: {warning!r}")
        browser.wait("the set in use", lambda: name in browser.text("dataset-in-use"), PAGE_LIMIT_S)
    browser.click("dataset-builtin")
    browser.wait("back to the built-in set", lambda: "built into the page" in browser.text("dataset-in-use"),
                 PAGE_LIMIT_S)
    return case


STANDIN = ""
NO_SERIAL = ""


def stop_on_signal(signum, _frame):
    # Unwinds through every finally: servers, kestan-ptydevice and Chromium stop.
    raise SystemExit(f"web.browser: stopped by signal {signum}")


def main():
    global STANDIN, NO_SERIAL
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    if len(sys.argv) < 8:
        print("usage: browser_test.py PAGE_DIR KESTAN_PTYDEVICE KESTAN_CLI TEST_PAGE_DIR KESTAN_DATASET "
              "KESTAN_DATASET_GEN TEST_KEYS_DIR [--update-docs]", file=sys.stderr)
        return 2
    page_dir, ptydevice, cli = sys.argv[1], sys.argv[2], sys.argv[3]
    test_page_dir, dataset_tool, dataset_gen, test_keys = sys.argv[4:8]
    update_docs = "--update-docs" in sys.argv[8:]
    for tool in (CHROMIUM, CHROMEDRIVER):
        if not os.access(tool, os.X_OK):
            print(f"web.browser: skipped: {tool} is not installed (scripts/setup web)")
            return SKIP
    if not all(os.path.exists(os.path.join(d, "kestan-core.wasm")) for d in (page_dir, test_page_dir)):
        print(f"web.browser: skipped: the page is not built in {page_dir} and {test_page_dir} (no emcc: scripts/setup web; or KESTAN_WEB_PAGE=OFF, as in the sanitizer presets)")
        return SKIP

    work = tempfile.mkdtemp(prefix="kestan-web-")
    started = []
    driver = None
    cases = []
    try:
        server = PageServer(page_dir)
        started.append(server)
        test_server = PageServer(test_page_dir)
        started.append(test_server)
        fx = Fixture(work, dataset_tool, dataset_gen, test_keys)
        relay = Relay()
        started.append(relay)
        with open(os.path.join(HERE, "serial_standin.js")) as f:
            STANDIN = f"window.__kestanRelayUrl = {json.dumps(relay.url)};\n" + f.read()
        with open(os.path.join(HERE, "no_serial.js")) as f:
            NO_SERIAL = f.read()
        shot = os.path.join(work, "screenshot-web-update.png")

        def with_device(kind, run):
            nonlocal driver
            device = PtyDevice(ptydevice, work, kind)
            relay.device = device
            driver = start_chromium(tempfile.mkdtemp(prefix="profile-", dir=work))
            try:
                return run(Browser(driver, server.url, relay), device)
            except AssertionError as error:
                case = Case(f"{kind}: {error}")
                case.failures.append(str(error))
                return case
            finally:
                driver.quit()
                driver = None
                device.stop()

        # The list under the line that names the data set.
        firmware = subprocess.run([cli, "--list"], capture_output=True, text=True, timeout=30).stdout.splitlines()[1:]
        cases.append(with_device("update", lambda b, d: run_update_and_question(b, d, shot, firmware)))
        cases.append(with_device("bridge", run_bridge))
        cases.append(with_device("update", run_pulled_out))
        cases.append(with_device("update", lambda b, d: run_dataset_from_file(b, d, fx, test_server.url)))
        cases.append(with_device("update", lambda b, d: run_dataset_between_devices(b, d, fx, test_server.url)))
        driver = start_chromium(tempfile.mkdtemp(prefix="profile-", dir=work))
        try:
            cases.append(run_datasets_on_shipped_page(Browser(driver, server.url, relay), fx))
        except AssertionError as error:
            case = Case("the shipped page's data sets")
            case.failures.append(str(error))
            cases.append(case)
        finally:
            driver.quit()
            driver = None
        driver = start_chromium(tempfile.mkdtemp(prefix="profile-", dir=work))
        try:
            cases.append(run_without_web_serial(Browser(driver, server.url, relay)))
        except AssertionError as error:
            case = Case("a browser without Web Serial")
            case.failures.append(str(error))
            cases.append(case)
        if update_docs and os.path.exists(shot):
            shutil.copy(shot, os.path.join(HERE, "..", "..", "docs", "screenshot-web-update.png"))
    finally:
        if driver is not None:
            driver.quit()
        for thing in reversed(started):
            thing.stop()
        shutil.rmtree(work, ignore_errors=True)

    failed = 0
    for case in cases:
        if case.failures:
            failed += 1
            print(f"FAIL: {case.name}")
            for failure in case.failures:
                print(f"    {failure}")
        else:
            print(f"ok: {case.name}")
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
