#!/usr/bin/env python3
"""The device report read back as a user's tools read it: every line is one
JSON object with the agreed fields, in valid UTF-8, a bridged pair is linked,
text comes back as its characters (a byte that is not UTF-8 as U+FFFD), and a
writer killed in the middle of its work leaves only whole lines.

usage: report_lines_check.py WRITER WORKDIR
"""
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

writer, work = sys.argv[1], pathlib.Path(sys.argv[2])

# Bounds on every real wait: the writer appends a few hundred records a second
# even on a slow disk; these leave wide room and still end a hung run quickly.
ENOUGH_RECORDS = 20
WAIT_FOR_RECORDS_S = 10.0
WAIT_FOR_EXIT_S = 5.0
POLL_S = 0.02

KEYS = ["id", "station", "program_version", "start", "end", "duration_ms", "adapter", "before", "before_commit",
        "firmware_after", "image", "data_set", "result", "record_retries", "pair", "position"]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def lines_of(path):
    data = path.read_bytes()
    check(data.endswith(b"\n"), f"{path.name}: the file does not end with a whole line")
    return data.decode("utf-8").splitlines()  # strict: a byte that is not UTF-8 fails


def samples():
    path = work / "samples.jsonl"
    subprocess.run([writer, "samples", str(path)], check=True, timeout=WAIT_FOR_EXIT_S)
    records = [json.loads(line) for line in lines_of(path)]
    check(len(records) == 4, f"samples: {len(records)} records, expected 4")
    for record in records:
        check(list(record) == KEYS, f"samples: keys {list(record)}")
        check(record["start"].endswith("Z") and "T" in record["start"], f"samples: start {record['start']}")
        check(set(record["adapter"]) == {"port", "serial", "slot"}, f"samples: adapter {record['adapter']}")
    behind, bridge, odd, plain = records
    check(behind["pair"] == bridge["pair"] == "pair-1", "bridged pair: the records do not share their pair")
    check((behind["position"], bridge["position"]) == ("behind", "bridge"), "bridged pair: positions")
    check(bridge["image"] is None and bridge["before_commit"] is None and bridge["firmware_after"] is None,
          "bridged pair: the bridge's image, before_commit and firmware_after")
    check(behind["firmware_after"] == "0102" and behind["before_commit"]["s"] == "0101",
          f"firmware_after {behind['firmware_after']} and before_commit {behind['before_commit']}")
    ids = [record["id"] for record in records]
    check(len(set(ids)) == 4 and all(len(i) == 36 and i[14] == "4" for i in ids), f"ids: {ids}")
    check(bridge["result"] == {"code": 122, "meaning": "the device already runs the newest built-in version"},
          f"bridged pair: result {bridge['result']}")
    check(behind["image"] == {"slot": 5, "name": "KX42_FR", "version": "03.12", "sha256": "a" * 64},
          f"image {behind['image']}")
    check(behind["data_set"] == {"name": "factory set", "version": "2026.12", "digest": "d" * 64, "signer": "f" * 64,
                                 "trust": "signed"}, f"data set {behind['data_set']}")
    check(behind["before"] == {"id": "00012:00345", "h": "0611", "b": "0203", "s": "0101"},
          f"before {behind['before']}")
    # Quotes, backslashes and controls come back as they were, UTF-8 as its
    # characters ("á"), and the one byte that is not UTF-8 as U+FFFD.
    port = odd["adapter"]["port"]
    check(port == '/dev/"odd"\\port\n\t\x01\x7f\u00e1\ufffd', f"the port came back as {port!r}")
    check(plain["pair"] is None and plain["position"] is None, "a single device has no pair")


def killed_mid_run():
    path = work / "killed.jsonl"
    child = subprocess.Popen([writer, "loop", str(path)])
    deadline = time.monotonic() + WAIT_FOR_RECORDS_S
    count = 0
    while time.monotonic() < deadline and child.poll() is None:
        count = path.read_bytes().count(b"\n") if path.exists() else 0
        if count >= ENOUGH_RECORDS:
            break
        time.sleep(POLL_S)
    if child.poll() is None:
        child.send_signal(signal.SIGKILL)
    try:
        child.wait(timeout=WAIT_FOR_EXIT_S)
    except subprocess.TimeoutExpired:
        failures.append("killed: the writer did not end after SIGKILL")
        return
    check(child.returncode == -signal.SIGKILL, f"killed: the writer ended by itself, status {child.returncode}")
    check(count >= ENOUGH_RECORDS, f"killed: only {count} records within {WAIT_FOR_RECORDS_S} s")
    numbers = []
    for index, line in enumerate(lines_of(path)):
        try:
            numbers.append(json.loads(line)["record_retries"])
        except ValueError as error:
            failures.append(f"killed: line {index + 1} is not JSON ({error}): {line[:80]}...")
    check(numbers == list(range(len(numbers))), "killed: records lost or repeated")
    print(f"killed after {len(numbers)} whole records")


shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
samples()
killed_mid_run()
shutil.rmtree(work, ignore_errors=True)
for failure in failures:
    print("FAIL", failure)
sys.exit(1 if failures else 0)
