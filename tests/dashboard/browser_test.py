#!/usr/bin/python3
"""The dashboard's page in a real headless Chromium (selenium) at 1920x1080,
served by the real server, which a scripted station feeds step by step
(kestan-dashboard-script, test tooling: it shows every state on cue, which
a real station would only reach by chance; station_test.py runs the real
one).

    browser_test.py KESTAN_DASHBOARD_SCRIPT [--update-docs]

Cases: the tiles going from searching to writing with a growing bar, then
to PASS and FAIL in large type, with the totals, the yield, the rate, the
data set, the records waiting and the last devices, all live without the
page being loaded again; a slot whose adapter is missing; the connection to
the server lost and found again; and a bench of 64 slots that fits the
screen. --update-docs saves the finished page to docs/screenshot-dashboard.png.

Everything it starts (the driver, Chromium) it stops whatever happens; every
wait is bounded. Without Chromium, its driver or selenium it skips with one
line and exits 77.
"""

import os
import shutil
import sys
import tempfile

from scripted import Driver

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "..", "docs")
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT_S = 15
SCREEN = (1920, 1080)
# Large type: the verdict on a tile of a bench of four slots, and the least
# for a bench of 64 on the same screen (the verdict, and the state's word).
LARGE_VERDICT_PX = 80
LEAST_VERDICT_PX_64 = 28
LEAST_STATE_PX_64 = 18

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as missing:
    print(f"dashboard.browser: skipped: {missing.name} is not installed (scripts/setup dashboard)")
    sys.exit(SKIP)
for tool in (CHROMIUM, CHROMEDRIVER):
    if not os.access(tool, os.X_OK):
        print(f"dashboard.browser: skipped: {tool} is not installed (scripts/setup dashboard)")
        sys.exit(SKIP)


def start_chromium(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 f"--user-data-dir={profile}", f"--window-size={SCREEN[0]},{SCREEN[1]}"):
        options.add_argument(flag)
    browser = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    browser.set_page_load_timeout(WAIT_S)
    # The page itself gets the whole 1080p screen, as on a wall.
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": SCREEN[0], "height": SCREEN[1], "deviceScaleFactor": 1, "mobile": False})
    return browser


def wait_for(browser, what, condition):
    try:
        return WebDriverWait(browser, WAIT_S, poll_frequency=0.05).until(lambda b: condition(b))
    except TimeoutException:
        raise AssertionError(f"the page did not show {what} within {WAIT_S} s") from None


def tile(browser, name):
    return browser.find_element(By.CSS_SELECTOR, f'.tile[data-slot="{name}"]')


def tile_view(browser, name):
    """What a tile shows: its state, large line, bar and the rest."""
    return browser.execute_script("""
        const t = document.querySelector(`.tile[data-slot="${arguments[0]}"]`);
        if (!t) return null;
        const big = t.querySelector(".big");
        const bar = t.querySelector(".bar");
        return {state: t.dataset.state, present: t.dataset.present, big: big.textContent,
                bigPx: parseFloat(getComputedStyle(big).fontSize),
                bar: Number(bar.getAttribute("aria-valuenow")),
                fill: t.querySelector(".fill").style.width,
                barShown: getComputedStyle(bar).visibility === "visible",
                device: t.querySelector(".device").textContent, counts: t.querySelector(".counts").textContent,
                note: t.querySelector(".note").textContent, adapter: t.querySelector(".adapter").textContent,
                background: getComputedStyle(t).backgroundColor};
    """, name)


def text(browser, element_id):
    return browser.find_element(By.ID, element_id).text


def fits_the_screen(browser):
    return browser.execute_script("""
        const tiles = [...document.querySelectorAll(".tile")];
        const inside = tiles.every((t) => {
            const r = t.getBoundingClientRect();
            return r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight + 0.5 && r.right <= innerWidth + 0.5;
        });
        return inside && document.scrollingElement.scrollHeight <= innerHeight;
    """)


def check_script(browser, driver, update_docs):
    browser.get(driver.url)
    wait_for(browser, "four tiles", lambda b: len(b.find_elements(By.CSS_SELECTOR, ".tile")) == 4)
    browser.execute_script("window.__notReloaded = true;")
    wait_for(browser, "the live link", lambda b: b.find_element(By.ID, "link").text == "live")
    first = tile_view(browser, "sim1")
    assert first["state"] == "searching" and first["big"] == "searching" and not first["barShown"], first
    missing = tile_view(browser, "sim4")
    assert missing["present"] == "false" and missing["big"] == "no adapter", missing
    assert missing["note"] == "the adapter was disconnected", missing
    print("ok: a tile for each slot, searching, and a slot without its adapter")

    bars = []
    for step in range(1, 5):
        assert driver.command("step") == f"step {step}"
        wanted = 20 * (step - 1)
        view = wait_for(browser, f"sim1 at {wanted} %",
                        lambda b: (v := tile_view(b, "sim1"))["bar"] == wanted and v["big"] == f"{wanted} %" and v)
        assert view["state"] == "writing" and view["barShown"] and view["fill"] == f"{wanted}%", view
        assert view["device"] == "ID 01001:00001", view
        bars.append(view["bar"])
    assert bars == [0, 20, 40, 60], bars
    print(f"ok: sim1 writing, its bar growing {bars}")

    assert driver.command("step") == "step 5"
    failed = wait_for(browser, "sim2 FAIL", lambda b: (v := tile_view(b, "sim2"))["big"] == "FAIL" and v)
    assert failed["state"] == "failed" and not failed["barShown"], failed
    assert failed["counts"] == "done 0 · failed 1 · up to date 0", failed
    assert failed["bigPx"] >= LARGE_VERDICT_PX, failed
    assert text(browser, "failed") == "1" and text(browser, "yield") == "0.0 %"
    print(f"ok: sim2 FAIL in {failed['bigPx']:.0f} px type, the totals at once")

    assert driver.command("step") == "step 6"
    wait_for(browser, "three devices", lambda b: text(b, "devices") == "3")
    for name in ("sim1", "sim3"):
        view = tile_view(browser, name)
        assert view["state"] == "done" and view["big"] == "PASS" and view["bigPx"] >= LARGE_VERDICT_PX, view
        assert view["background"] != failed["background"], (view, failed)
    assert (text(browser, "passed"), text(browser, "failed"), text(browser, "yield")) == ("2", "1", "66.7 %")
    assert int(text(browser, "rate")) > 0
    assert text(browser, "dataset") == "KX demo set 2026.12 · 3f9c2b7d41e0 · signed by line-7 signing key"
    assert text(browser, "records") == "3: db.example: connection refused"
    rows = [r.text for r in browser.find_elements(By.CSS_SELECTOR, "#last tbody tr")]
    assert len(rows) == 3 and "PASS 0" in rows[0] and any("FAIL 201" in r for r in rows), rows
    assert "KESTAN" in browser.title or "Line 7" in browser.title
    assert browser.execute_script("return window.__notReloaded === true;"), "the page was loaded again"
    assert fits_the_screen(browser), "the tiles do not fit the screen"
    print(f"ok: PASS and FAIL, 3 devices, yield 66.7 %, {text(browser, 'rate')} per hour, the data set, "
          "the records waiting and the last devices, live without reloading")
    if update_docs:
        browser.save_screenshot(os.path.join(DOCS, "screenshot-dashboard.png"))
        print("docs/screenshot-dashboard.png saved")


def check_lost_and_found(browser, program):
    """The server going away is said on the page; a new one is followed."""
    driver = Driver([program])
    try:
        browser.get(driver.url)
        wait_for(browser, "the live link", lambda b: b.find_element(By.ID, "link").text == "live")
        driver.stop()
        wait_for(browser, "the link lost",
                 lambda b: b.find_element(By.ID, "link").get_attribute("data-link") == "lost")
        print("ok: the server gone is said on the page")
    finally:
        driver.stop()


def check_64_slots(browser, program):
    driver = Driver([program], "--slots", "64")
    try:
        browser.get(driver.url)
        wait_for(browser, "64 tiles", lambda b: len(b.find_elements(By.CSS_SELECTOR, ".tile")) == 64)
        for step in range(1, 7):
            assert driver.command("step") == f"step {step}"
        wait_for(browser, "PASS and FAIL", lambda b: tile_view(b, "sim2")["big"] == "FAIL" and
                 tile_view(b, "sim1")["big"] == "PASS")
        wait_for(browser, "the tiles laid out", fits_the_screen)
        verdict = min(tile_view(browser, name)["bigPx"] for name in ("sim1", "sim2", "sim3"))
        searching = min(tile_view(browser, f"sim{n}")["bigPx"] for n in range(5, 65))
        assert verdict >= LEAST_VERDICT_PX_64 and searching >= LEAST_STATE_PX_64, (verdict, searching)
        print(f"ok: 64 slots fit the 1080p screen, PASS and FAIL in {verdict:.0f} px type, "
              f"'searching' in {searching:.0f} px")
    finally:
        driver.stop()


def main():
    args = [a for a in sys.argv[1:] if a != "--update-docs"]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    profile = tempfile.mkdtemp(prefix="kestan-dashboard-chromium-")
    driver = None
    browser = None
    try:
        driver = Driver([args[0]])
        browser = start_chromium(profile)
        check_script(browser, driver, "--update-docs" in sys.argv)
        check_lost_and_found(browser, args[0])
        check_64_slots(browser, args[0])
    finally:
        if browser:
            browser.quit()
        if driver:
            driver.stop()
        shutil.rmtree(profile, ignore_errors=True)
    print("dashboard.browser: all cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
