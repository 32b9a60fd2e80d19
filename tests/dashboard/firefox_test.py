#!/usr/bin/python3
"""The dashboard's page in a real headless Firefox (Debian's firefox-esr) at
1920x1080, served by the real server that a scripted station feeds step by
step (kestan-dashboard-script, test tooling).

    firefox_test.py KESTAN_DASHBOARD_SCRIPT

Debian has no geckodriver, so the test speaks Firefox's own remote protocol
(Marionette: length-prefixed JSON over a local TCP port) through the few
commands it needs. Cases: the tiles going from searching to writing with a
growing bar, then PASS and FAIL in large type with the totals and the yield,
live without the page being loaded again, all tiles on the screen.

Everything it starts (the driver, Firefox) it stops whatever happens; every
wait is bounded. Without firefox-esr it skips with one line and exits 77.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from scripted import Driver

SKIP = 77
FIREFOX = "/usr/bin/firefox-esr"
WAIT_S = 30
SCREEN = (1920, 1080)
LARGE_VERDICT_PX = 80
# Firefox without updates, reports, first-run pages or other background traffic.
PREFERENCES = {
    "app.update.disabledForTesting": True,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.newtabpage.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "extensions.update.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
}

if not os.access(FIREFOX, os.X_OK):
    print(f"dashboard.firefox: skipped: {FIREFOX} is not installed (scripts/setup dashboard)")
    sys.exit(SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Firefox:
    """Headless Firefox and a Marionette session with it."""

    def __init__(self, profile):
        port = free_port()
        with open(os.path.join(profile, "user.js"), "w") as prefs:
            for name, value in {**PREFERENCES, "marionette.port": port}.items():
                prefs.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        self.process = subprocess.Popen([FIREFOX, "--headless", "--marionette", "--no-remote", "--new-instance",
                                         "--profile", profile, "about:blank"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.socket = None
        deadline = time.monotonic() + WAIT_S
        while self.socket is None:
            try:
                self.socket = socket.create_connection(("127.0.0.1", port), timeout=WAIT_S)
            except OSError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise AssertionError("Firefox's remote protocol did not open") from None
                time.sleep(0.2)
        self.buffer = b""
        self._receive()  # the greeting
        self.call("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {"pageLoadStrategy": "normal"}}})

    def _receive(self):
        while b":" not in self.buffer:
            self._fill()
        length, _, rest = self.buffer.partition(b":")
        self.buffer = rest
        while len(self.buffer) < int(length):
            self._fill()
        message, self.buffer = self.buffer[:int(length)], self.buffer[int(length):]
        return json.loads(message)

    def _fill(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise AssertionError("Firefox closed its remote protocol")
        self.buffer += chunk

    def call(self, command, parameters):
        self.next_id += 1
        message = json.dumps([0, self.next_id, command, parameters]).encode()
        self.socket.sendall(str(len(message)).encode() + b":" + message)
        while True:
            reply = self._receive()
            if reply[0] == 1 and reply[1] == self.next_id:
                if reply[2]:
                    raise AssertionError(f"{command}: {reply[2]}")
                return reply[3]

    def screen(self, width, height):
        """The page's own area (not the window's) made width x height."""
        self.call("WebDriver:SetWindowRect", {"width": width, "height": height})
        extra = self.run("return [outerWidth - innerWidth, outerHeight - innerHeight];")
        if extra != [0, 0]:
            self.call("WebDriver:SetWindowRect", {"width": width + extra[0], "height": height + extra[1]})

    def go(self, url):
        self.call("WebDriver:Navigate", {"url": url})

    def run(self, script):
        return self.call("WebDriver:ExecuteScript", {"script": script, "args": []})["value"]

    def until(self, what, script):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            value = self.run(script)
            if value:
                return value
            time.sleep(0.05)
        raise AssertionError(f"Firefox did not show {what} within {WAIT_S} s")

    def quit(self):
        try:
            if self.socket:
                self.call("Marionette:Quit", {"flags": ["eForceQuit"]})
        except (AssertionError, OSError):
            pass
        try:
            self.process.wait(WAIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


TILE = """
    const t = document.querySelector('.tile[data-slot="%s"]');
    if (!t) return null;
    const big = t.querySelector(".big");
    return {state: t.dataset.state, big: big.textContent, bigPx: parseFloat(getComputedStyle(big).fontSize),
            bar: Number(t.querySelector(".bar").getAttribute("aria-valuenow"))};
"""
FITS = """
    const inside = [...document.querySelectorAll(".tile")].every((t) => {
        const r = t.getBoundingClientRect();
        return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight + 0.5 && r.right <= innerWidth + 0.5;
    });
    return inside && document.scrollingElement.scrollHeight <= innerHeight;
"""


def check_page(firefox, driver):
    firefox.screen(*SCREEN)
    firefox.go(driver.url)
    firefox.until("four tiles and the live link", "return document.querySelectorAll('.tile').length === 4 && "
                  "document.getElementById('link').textContent === 'live';")
    firefox.run("window.__notReloaded = true;")
    size = firefox.run("return [innerWidth, innerHeight];")
    assert size == list(SCREEN), size
    bars = []
    for step in range(1, 5):
        assert driver.command("step") == f"step {step}"
        wanted = 20 * (step - 1)
        view = firefox.until(f"sim1 at {wanted} %",
                             f"const v = (() => {{{TILE % 'sim1'}}})(); "
                             f"return v && v.bar === {wanted} && v.big === '{wanted} %' ? v : null;")
        assert view["state"] == "writing", view
        bars.append(view["bar"])
    assert bars == [0, 20, 40, 60], bars
    for step in (5, 6):
        assert driver.command("step") == f"step {step}"
    firefox.until("three devices", "return document.getElementById('devices').textContent === '3';")
    views = {name: firefox.run(TILE % name) for name in ("sim1", "sim2", "sim3")}
    assert [views[n]["big"] for n in ("sim1", "sim2", "sim3")] == ["PASS", "FAIL", "PASS"], views
    assert min(v["bigPx"] for v in views.values()) >= LARGE_VERDICT_PX, views
    totals = firefox.run("return ['passed', 'failed', 'yield'].map((id) => document.getElementById(id).textContent);")
    assert totals == ["2", "1", "66.7 %"], totals
    assert firefox.run("return window.__notReloaded === true;"), "the page was loaded again"
    assert firefox.run(FITS), "the tiles do not fit the screen"
    print(f"ok: Firefox: sim1's bar growing {bars}, then PASS, FAIL, PASS in "
          f"{min(v['bigPx'] for v in views.values()):.0f} px type, yield 66.7 %, live without reloading")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    profile = tempfile.mkdtemp(prefix="kestan-dashboard-firefox-")
    driver = None
    firefox = None
    try:
        driver = Driver([sys.argv[1]])
        firefox = Firefox(profile)
        check_page(firefox, driver)
    finally:
        if firefox:
            firefox.quit()
        if driver:
            driver.stop()
        shutil.rmtree(profile, ignore_errors=True)
    print("dashboard.firefox: all cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
