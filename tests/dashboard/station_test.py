#!/usr/bin/python3
"""The dashboard of a real station: kestan-cli --station --simulate with
three simulated adapters (update, broken, update), two devices each, its
dashboard on a free port of 127.0.0.1, its records in a report.

    station_test.py KESTAN_CLI

Cases: the address printed at the start and the page served there;
/api/status following the station until the broken slot shows FAIL and the
two others PASS, with the station's name and the data set in use; /metrics
(read by Prometheus' own text-format parser) counting exactly the devices
of the report so far, by slot and result, with their record retries; a
second station asking for the same address refused at start (exit 2, one
line, no report written); and the station ending after its devices with
the exit code of its failure.

The station is stopped whatever happens; every wait is bounded. Without
prometheus-client it skips with one line and exits 77.
"""

import collections
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
ANSWER_S = 10       # for an answer that should come at once
STATION_S = 150     # six simulated devices on three adapters, in real time
STATION_NAME = "Line 7 station"
SCENARIOS = {"sim1": "update", "sim2": "broken", "sim3": "update"}
DEVICES = 2
RESULT_DONE = 0
RESULT_REFUSED = 201  # a record was not accepted after five tries

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    print("dashboard.station: skipped: python3-prometheus-client is not installed (scripts/setup dashboard)")
    sys.exit(SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=ANSWER_S) as response:
            return response.status, response.headers, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read().decode()


def first_line(path, deadline):
    """The first whole line of the file the station's output goes to, waiting at most until `deadline`."""
    while time.monotonic() < deadline:
        with open(path, encoding="utf-8") as f:
            line = f.readline()
        if line.endswith("\n"):
            return line
        time.sleep(0.05)
    raise AssertionError("the station printed nothing in time")


def report_counts(report):
    """Devices of the report by (slot, result), and record retries by slot."""
    devices = collections.Counter()
    retries = collections.Counter()
    if not os.path.exists(report):
        return devices, retries
    with open(report, encoding="utf-8") as f:
        for line in f:
            if not line.endswith("\n"):
                break  # being written
            record = json.loads(line)
            slot = record["adapter"]["port"]
            devices[(slot, record["result"]["code"])] += 1
            retries[slot] += record["record_retries"]
    return devices, retries


def metric_counts(url):
    status, headers, text = get(url + "metrics")
    assert status == 200 and headers["Content-Type"].startswith("text/plain; version=0.0.4"), headers
    families = {f.name: f for f in text_string_to_metric_families(text)}
    devices = collections.Counter({(s.labels["slot"], int(s.labels["result"])): int(s.value)
                                   for s in families["kestan_devices"].samples})
    retries = collections.Counter({s.labels["slot"]: int(s.value) for s in families["kestan_record_retries"].samples})
    durations = {s.name: s.value for s in families["kestan_update_duration_seconds"].samples
                 if not s.name.endswith("_bucket")}
    present = families["kestan_adapters_present"].samples[0].value
    return devices, +retries, durations, present


def check_page_and_status(url):
    status, headers, page = get(url)
    assert status == 200 and headers["Content-Type"].startswith("text/html"), (status, headers)
    print("ok: the page is served at the address printed")
    deadline = time.monotonic() + STATION_S
    seen = None
    while time.monotonic() < deadline:
        status, _, text = get(url + "api/status")
        assert status == 200, status
        seen = json.loads(text)
        verdicts = {slot["name"]: slot["verdict"] for slot in seen["slots"]}
        if verdicts == {"sim1": "PASS", "sim2": "FAIL", "sim3": "PASS"}:
            break
        time.sleep(0.2)
    else:
        raise AssertionError(f"the dashboard never showed sim2 FAIL beside sim1 and sim3 PASS: {seen}")
    assert seen["station"] == STATION_NAME, seen["station"]
    broken = next(slot for slot in seen["slots"] if slot["name"] == "sim2")
    assert broken["result"]["code"] == RESULT_REFUSED and broken["counts"]["failed"] >= 1, broken
    assert broken["device"] and len(broken["device"]) == len("01000:00007"), broken
    data_set = seen["data_set"]
    assert data_set["trust"] == "built-in" and data_set["signer"] is None and len(data_set["digest"]) == 64, data_set
    assert not seen["records"]["forwarding"], seen["records"]
    assert seen["totals"]["adapters_present"] == 3, seen["totals"]
    print("ok: /api/status followed the station to sim2 FAIL, sim1 and sim3 PASS, with its name and data set")
    return seen


def check_metrics_match_report(url, report):
    # The station counts a device when its record comes, and appends the
    # record at once: the two agree but for the moment between them.
    deadline = time.monotonic() + ANSWER_S
    while True:
        devices, retries, durations, present = metric_counts(url)
        expected_devices, expected_retries = report_counts(report)
        if devices == expected_devices and retries == +expected_retries or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    assert devices == expected_devices, (devices, expected_devices)
    assert retries == +expected_retries, (retries, expected_retries)
    assert devices[("sim2", RESULT_REFUSED)] >= 1 and devices[("sim1", RESULT_DONE)] >= 1, devices
    assert durations["kestan_update_duration_seconds_count"] == sum(devices.values()), durations
    assert present == 3, present
    print(f"ok: /metrics counts the report's {sum(devices.values())} devices by slot and result, and their retries")


def check_address_in_use(cli, address, folder):
    report = os.path.join(folder, "second.jsonl")
    second = subprocess.run([cli, "--station", "--simulate", "--dashboard", address, "--report", report],
                            capture_output=True, text=True, timeout=ANSWER_S * 3)
    errors = second.stderr.strip().splitlines()
    assert second.returncode == 2, (second.returncode, second.stderr)
    assert len(errors) == 1 and errors[0] == f"kestan-cli: dashboard: {address}: Address already in use", errors
    assert not os.path.exists(report), "a station refused at its start left a report"
    print(f"ok: a second station on {address} is refused at its start: {errors[0]}")


def main():
    cli = sys.argv[1]
    port = free_port()
    address = f"127.0.0.1:{port}"
    with tempfile.TemporaryDirectory(prefix="kestan-dashboard-station-") as folder:
        report = os.path.join(folder, "devices.jsonl")
        out_path = os.path.join(folder, "station.out")
        # Its output goes to files, which never fill up and hold the station.
        with open(out_path, "w") as out, open(os.path.join(folder, "station.err"), "w") as err:
            station = subprocess.Popen(
                [cli, "--station", "--simulate=" + ",".join(SCENARIOS.values()), "--adapters", str(len(SCENARIOS)),
                 "--devices", str(DEVICES), "--dashboard", address, "--report", report, "--station-name",
                 STATION_NAME], stdout=out, stderr=err)
        try:
            first = first_line(out_path, time.monotonic() + ANSWER_S)
            assert first == f"Dashboard: http://{address}/\n", first
            url = f"http://{address}/"
            check_page_and_status(url)
            check_metrics_match_report(url, report)
            check_address_in_use(cli, address, folder)
            code = station.wait(STATION_S)
            assert code == RESULT_REFUSED, f"the station ended with {code}, not {RESULT_REFUSED}"
            devices, _ = report_counts(report)
            assert sum(devices.values()) == DEVICES * len(SCENARIOS), devices
            print(f"ok: the station ended after its {DEVICES * len(SCENARIOS)} devices with exit {code}")
        finally:
            if station.poll() is None:
                station.send_signal(signal.SIGINT)
                try:
                    station.wait(ANSWER_S)
                except subprocess.TimeoutExpired:
                    station.kill()
                    station.wait()


if __name__ == "__main__":
    main()
