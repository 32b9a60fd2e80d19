#!/usr/bin/env python3
"""The core compiled to WebAssembly against the simulator compiled with it,
under Node, beside the native kestan-cli: each scenario must end with the
same rows and the same result.

    node_scenarios_test.py KESTAN_CLI KESTAN_WEB_SIM_JS [SCENARIO...]

For each scenario (update, bridge, current, unknown, noisy by default) it
runs `kestan-cli --simulate=SCENARIO --once` and `node kestan-web-sim.js
SCENARIO` side by side, both in real time (the WebAssembly one on the
browser clock of os/web), and compares their rows line by line and their
exit codes. Without Node or the WebAssembly build it skips with one line and
exits 77.
"""

import os
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

SKIP = 77
SCENARIOS = ["update", "bridge", "current", "unknown", "noisy"]
# One device in real time takes about 15 s (the bridge twice that).
RUN_LIMIT_S = 120


def run(command):
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        return None, [], f"did not end within {RUN_LIMIT_S} s"
    return done.returncode, done.stdout.splitlines(), done.stderr.strip()


def main():
    if len(sys.argv) < 3:
        print("usage: node_scenarios_test.py KESTAN_CLI KESTAN_WEB_SIM_JS [SCENARIO...]", file=sys.stderr)
        return 2
    cli, web_sim = sys.argv[1], sys.argv[2]
    scenarios = sys.argv[3:] or SCENARIOS
    node = shutil.which("node")
    if node is None:
        print("web.node_scenarios: skipped: node is not installed (scripts/setup web)")
        return SKIP
    if not os.path.exists(web_sim):
        print(f"web.node_scenarios: skipped: {web_sim} is not built here (no emcc: scripts/setup web; or KESTAN_WEB_PAGE=OFF, as in the sanitizer presets)")
        return SKIP

    failed = 0
    for scenario in scenarios:
        with ThreadPoolExecutor(max_workers=2) as pool:
            native = pool.submit(run, [cli, f"--simulate={scenario}", "--once"])
            web = pool.submit(run, [node, web_sim, scenario])
            native_code, native_rows, native_err = native.result()
            web_code, web_rows, web_err = web.result()
        problems = []
        if native_code is None or web_code is None:
            problems.append(f"kestan-cli: {native_err}; WebAssembly: {web_err}")
        if not native_rows:
            problems.append(f"kestan-cli printed no rows ({native_err})")
        if web_rows != native_rows:
            for n in range(max(len(web_rows), len(native_rows))):
                a = native_rows[n] if n < len(native_rows) else "(none)"
                b = web_rows[n] if n < len(web_rows) else "(none)"
                if a != b:
                    problems.append(f"row {n + 1}: kestan-cli {a!r}, WebAssembly {b!r}")
                    break
            problems.append(f"{len(native_rows)} rows from kestan-cli, {len(web_rows)} from WebAssembly")
        if web_code != native_code:
            problems.append(f"result: kestan-cli exits {native_code}, WebAssembly {web_code} ({web_err})")
        if problems:
            failed += 1
            print(f"FAIL: {scenario}")
            for problem in problems:
                print(f"    {problem}")
        else:
            print(f"ok: {scenario}: {len(native_rows)} rows alike, result {native_code}, last row {native_rows[-1]!r}")
    print(f"{len(scenarios) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
