#!/usr/bin/python3
"""The dashboard's real server on a free port of 127.0.0.1, fed step by step
by a scripted station (kestan-dashboard-script, test tooling: it sets every
state and load on cue; station_test.py runs the server behind a real
station).

    server_test.py KESTAN_DASHBOARD_SCRIPT
    server_test.py tools/wine/run kestan-dashboard-script.exe    (the Windows build, under Wine)

Cases: the page and its files, an unknown path; /api/status following the
script; /metrics read by Prometheus' own text-format parser (Debian's
python3-prometheus-client); every method but GET refused with 405; two
requests on one connection; the live stream (server-sent events) receiving
each step; and a hundred clients that ask for the live stream and never
read: the publishing goes on, a reading client still gets the newest status,
and the stalled clients are disconnected after the write time-out; a burst
of snapshots folded into few events; connections beyond the most allowed
closed at once, idle ones after the request time-out, and the keep-alive
comment of a live client that gets nothing else.

The driver is stopped whatever happens; every wait is bounded. Without
prometheus-client it skips with one line and exits 77.
"""

import http.client
import json
import queue
import socket
import sys
import threading
import time
import urllib.error
import urllib.request

from scripted import Driver

SKIP = 77
WAIT_S = 10            # for an answer or an event that should come at once
STALLED_CLIENTS = 100
WRITE_TIMEOUT_MS = 1000
LOAD_ROUNDS = 20
LOAD_PER_ROUND = 10
LOAD_BYTES = 200_000   # of records in each snapshot: events of about 200 kB

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:
    print("dashboard.server: skipped: python3-prometheus-client is not installed (scripts/setup dashboard)")
    sys.exit(SKIP)


def get(driver, path, method="GET", body=None):
    request = urllib.request.Request(driver.url.rstrip("/") + path, data=body, method=method)
    try:
        with urllib.request.urlopen(request, timeout=WAIT_S) as response:
            return response.status, response.headers, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read().decode()


class LiveStream:
    """A client of /events that reads all the time, on a thread of its own,
    as a browser does: each event's data as JSON, in order."""

    def __init__(self, port):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT_S)
        self.connection.request("GET", "/events")
        self.response = self.connection.getresponse()
        assert self.response.status == 200, self.response.status
        assert self.response.getheader("Content-Type").startswith("text/event-stream")
        self.statuses = queue.Queue()
        self.ended = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        data = None
        try:
            while True:
                line = self.response.fp.readline()
                if not line:
                    break
                line = line.decode().rstrip("\n")
                if line.startswith("data: "):
                    data = line[len("data: "):]
                elif line == "" and data is not None:
                    self.statuses.put(json.loads(data))
                    data = None
            self.ended = "the live stream ended"
        except (OSError, ValueError) as error:
            self.ended = f"the live stream failed: {error}"
        self.statuses.put(None)

    def next_status(self, limit=WAIT_S):
        try:
            status = self.statuses.get(timeout=limit)
        except queue.Empty:
            raise AssertionError(f"no event within {limit} s") from None
        if status is None:
            raise AssertionError(self.ended)
        return status

    def until(self, wanted, limit=WAIT_S):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            status = self.next_status(max(deadline - time.monotonic(), 0.01))
            if wanted(status):
                return status
        raise AssertionError(f"no status as wanted within {limit} s")

    def close(self):
        # The response holds the connection's socket once it has begun;
        # shutting it down ends the reading thread's wait.
        try:
            self.response.fp.raw._sock.shutdown(socket.SHUT_RDWR)
        except (AttributeError, OSError):
            pass
        self.thread.join(WAIT_S)
        self.response.close()
        self.connection.close()


def slot(status, name):
    return next(s for s in status["slots"] if s["name"] == name)


def check_page(driver):
    status, headers, body = get(driver, "/")
    assert status == 200 and headers["Content-Type"] == "text/html; charset=utf-8", (status, headers)
    assert "<title>KESTAN station</title>" in body
    assert headers["Content-Security-Policy"].startswith("default-src 'self'")
    for path, kind in (("/dashboard.js", "text/javascript"), ("/dashboard.css", "text/css")):
        status, headers, body = get(driver, path)
        assert status == 200 and headers["Content-Type"].startswith(kind) and body, (path, status)
    status, _, body = get(driver, "/nothing-here")
    assert status == 404 and "/nothing-here" in body, (status, body)
    print("ok: the page, its files, and 404 for anything else")


def check_methods(driver):
    for method in ("POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS"):
        for path in ("/", "/api/status", "/metrics", "/events"):
            body = b'{"station": "changed"}' if method in ("POST", "PUT", "PATCH") else None
            status, headers, _ = get(driver, path, method, body)
            assert status == 405 and headers["Allow"] == "GET", (method, path, status)
    status, _, text = get(driver, "/api/status")
    assert status == 200 and json.loads(text)["station"] == "Line 7 station"
    print("ok: every method but GET refused with 405, nothing changed")


def check_keep_alive(driver):
    connection = http.client.HTTPConnection("127.0.0.1", driver.port, timeout=WAIT_S)
    try:
        for path in ("/api/status", "/metrics", "/"):
            connection.request("GET", path)
            response = connection.getresponse()
            assert response.status == 200 and response.read(), path
    finally:
        connection.close()
    # Two requests sent at once: both answered, in order.
    with socket.create_connection(("127.0.0.1", driver.port), timeout=WAIT_S) as s:
        s.sendall(b"GET /api/status HTTP/1.1\r\nHost: d\r\n\r\nGET /nothing HTTP/1.1\r\nHost: d\r\n"
                  b"Connection: close\r\n\r\n")
        answers = b""
        while True:
            got = s.recv(65536)
            if not got:
                break
            answers += got
    assert answers.startswith(b"HTTP/1.1 200") and b"HTTP/1.1 404" in answers, answers[:300]
    print("ok: three requests on one connection, and two sent at once")


def check_steps(driver, live):
    first = live.next_status()
    assert all(slot(first, n)["state"] == "searching" for n in ("sim1", "sim2", "sim3")), first
    assert slot(first, "sim4")["present"] is False and slot(first, "sim4")["state"] == "waiting"
    progress = []
    for step in range(1, 7):
        assert driver.command("step") == f"step {step}"
        status = live.until(lambda s, step=step: slot(s, "sim1")["progress"] == min(100, 20 * (step - 1)) or
                            slot(s, "sim1")["state"] == "done")
        progress.append(slot(status, "sim1")["progress"])
        _, _, text = get(driver, "/api/status")
        assert json.loads(text)["slots"] == status["slots"] or step == 6
    assert progress == sorted(progress) and progress[-1] == 100, progress
    final = status if status["totals"]["devices"] == 3 else live.until(lambda s: s["totals"]["devices"] == 3)
    assert [slot(final, n)["state"] for n in ("sim1", "sim2", "sim3")] == ["done", "failed", "done"]
    assert [slot(final, n)["verdict"] for n in ("sim1", "sim2", "sim3")] == ["PASS", "FAIL", "PASS"]
    assert slot(final, "sim2")["result"]["code"] == 201
    totals = final["totals"]
    assert (totals["passed"], totals["failed"]) == (2, 1) and abs(totals["yield"] - 2 / 3) < 1e-9, totals
    assert totals["devices_per_hour"] > 0 and totals["adapters_present"] == 3
    assert final["data_set"]["short_digest"] == "3f9c2b7d41e0" and final["data_set"]["signer"]
    assert final["records"]["waiting"] == 3 and len(final["last_records"]) == 3
    print(f"ok: the live stream followed every step (sim1 at {progress}), then 2 PASS and 1 FAIL")


def check_metrics(driver):
    status, headers, text = get(driver, "/metrics")
    assert status == 200 and headers["Content-Type"].startswith("text/plain; version=0.0.4"), headers
    families = {f.name: f for f in text_string_to_metric_families(text)}
    types = {name: f.type for name, f in families.items()}
    assert types == {"kestan_devices": "counter", "kestan_record_retries": "counter",
                     "kestan_update_duration_seconds": "histogram", "kestan_adapters_present": "gauge",
                     "kestan_records_waiting": "gauge"}, types
    devices = {(s.labels["slot"], s.labels["result"]): s.value for s in families["kestan_devices"].samples}
    assert devices == {("sim1", "0"): 1, ("sim2", "201"): 1, ("sim3", "0"): 1}, devices
    retries = {s.labels["slot"]: s.value for s in families["kestan_record_retries"].samples}
    assert retries == {"sim1": 0, "sim2": 4, "sim3": 1, "sim4": 0}, retries
    histogram = families["kestan_update_duration_seconds"].samples
    buckets = [(s.labels["le"], s.value) for s in histogram if s.name.endswith("_bucket")]
    counts = [value for _, value in buckets]
    assert counts == sorted(counts) and buckets[-1] == ("+Inf", 3), buckets
    total = {s.name: s.value for s in histogram if not s.name.endswith("_bucket")}
    assert total["kestan_update_duration_seconds_count"] == 3
    assert abs(total["kestan_update_duration_seconds_sum"] - (11.5 + 9.2 + 9.2)) < 1e-6, total
    assert families["kestan_adapters_present"].samples[0].value == 3
    assert families["kestan_records_waiting"].samples[0].value == 3
    print("ok: /metrics read by prometheus_client's parser: 5 families, their types and values")


def check_stalled_clients(driver, live):
    stalled = []
    try:
        for _ in range(STALLED_CLIENTS):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(WAIT_S)
            s.connect(("127.0.0.1", driver.port))
            s.sendall(b"GET /events HTTP/1.1\r\nHost: dashboard\r\n\r\n")
            stalled.append(s)
        deadline = time.monotonic() + WAIT_S
        while driver.stats()["live_clients"] < STALLED_CLIENTS + 1 and time.monotonic() < deadline:
            time.sleep(0.05)
        assert driver.stats()["live_clients"] == STALLED_CLIENTS + 1, driver.stats()
        # Publishing goes on: each load is answered once its snapshots are
        # handed over, which no client can hold up.
        for round_ in range(LOAD_ROUNDS):
            answer = driver.command(f"load {LOAD_PER_ROUND} {LOAD_BYTES}")
            assert answer == f"published {LOAD_PER_ROUND}", answer
            time.sleep(0.05)
        newest = f"load {LOAD_PER_ROUND}"
        status = live.until(lambda s: s["station"] == newest and len(s["last_records"]) == 20)
        assert len(status["last_records"][0]["record"]["padding"]) == LOAD_BYTES // 20
        # The stalled clients are disconnected once a write has waited for
        # them longer than the write time-out.
        deadline = time.monotonic() + WAIT_S + WRITE_TIMEOUT_MS / 1000
        while driver.stats()["timed_out"] < STALLED_CLIENTS and time.monotonic() < deadline:
            time.sleep(0.1)
        stats = driver.stats()
        assert stats["timed_out"] >= STALLED_CLIENTS and stats["live_clients"] == 1, stats
        assert stats["events_skipped"] > 0, stats
        print(f"ok: {STALLED_CLIENTS} clients that never read: {LOAD_ROUNDS * LOAD_PER_ROUND} snapshots "
              f"published, the reading client got the newest, the stalled ones disconnected ({stats})")
    finally:
        for s in stalled:
            s.close()


def check_folding(driver, live):
    """A burst of snapshots reaches a live client as far fewer events, the
    last of them the newest."""
    while True:  # what is already there
        try:
            live.statuses.get_nowait()
        except queue.Empty:
            break
    assert driver.command("load 200 1000") == "published 200"
    last = live.until(lambda s: s["station"] == "load 200")
    events = 1
    while True:
        try:
            live.statuses.get(timeout=0.5)
            events += 1
        except queue.Empty:
            break
    assert 1 <= events < 50, events
    assert last["station"] == "load 200"
    print(f"ok: 200 snapshots at once reached the live client as {events} events, the newest last")


def check_limits(command):
    """Connections beyond the most allowed are closed at once; a connection
    that asks nothing is closed after the request time-out; a live client
    that gets nothing else gets a comment line now and then."""
    driver = Driver(command, "--max-clients", "3", "--request-timeout", "800", "--keep-alive", "300")
    sockets = []
    try:
        for _ in range(3):
            sockets.append(socket.create_connection(("127.0.0.1", driver.port), timeout=WAIT_S))
        extra = socket.create_connection(("127.0.0.1", driver.port), timeout=WAIT_S)
        sockets.append(extra)
        assert extra.recv(100) == b"", "the fourth connection was served"
        stats = driver.stats()
        assert stats["refused"] == 1 and stats["connections"] == 3, stats
        for s in sockets[:3]:
            assert s.recv(100) == b"", "an idle connection was kept past the request time-out"
        stats = driver.stats()
        assert stats["timed_out"] == 3 and stats["connections"] == 0, stats
        live = socket.create_connection(("127.0.0.1", driver.port), timeout=WAIT_S)
        sockets.append(live)
        live.sendall(b"GET /events HTTP/1.1\r\nHost: dashboard\r\n\r\n")
        seen = b""
        deadline = time.monotonic() + WAIT_S
        while b": keep-alive\n\n" not in seen and time.monotonic() < deadline:
            seen += live.recv(65536)
        assert b": keep-alive\n\n" in seen, seen[-200:]
        print("ok: a fourth connection of three allowed closed at once, idle ones after the request time-out, "
              "and a live client kept alive")
    finally:
        for s in sockets:
            s.close()
        driver.stop()


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    driver = Driver(sys.argv[1:], "--write-timeout", str(WRITE_TIMEOUT_MS))
    live = None
    try:
        check_page(driver)
        check_methods(driver)
        check_keep_alive(driver)
        live = LiveStream(driver.port)
        check_steps(driver, live)
        check_metrics(driver)
        check_stalled_clients(driver, live)
        check_folding(driver, live)
    finally:
        if live:
            live.close()
        driver.stop()
    check_limits(sys.argv[1:])
    print("dashboard.server: all cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
