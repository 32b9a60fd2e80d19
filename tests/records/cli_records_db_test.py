#!/usr/bin/env python3
"""kestan-cli's records database, end to end: the program itself (a simulated
station, one adapter, --forward) against a real PostgreSQL server that each
case starts on a cluster of its own (pg_fixture.py) and stops whatever
happens.

usage: cli_records_db_test.py KESTAN-CLI CASE     (CASE: one of CASES below, or "all")

A case prints what it checked and exits 1 on the first failed check; with
PostgreSQL not installed it prints one SKIPPED line and exits 0. The station
cases run simulated devices in real time: an update takes about 11.5 s.
"""
import fcntl
import json
import os
import pty
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pg_fixture import PostgresServer, skip_unless_available  # noqa: E402

PASSWORD = "right-pw-4711"
WRONG_PASSWORD = "wrong-pw-0815"
USER = "kestan"
STATION = "line-3-a"
# Bounds on real waits. Five simulated devices in a row take about a minute;
# these leave room on a loaded machine and still end a hung run.
STATION_TIMEOUT_S = 200
RUN_TIMEOUT_S = 60
WAIT_S = 90
POLL_S = 0.05
# The records of a station that a case writes: adapters, and devices on each.
ADAPTERS, DEVICES = 4, 5
SCREEN_ROWS, SCREEN_COLUMNS = 50, 200

cli = None
work = None


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)
    print(f"  ok: {what}")


def wait_until(predicate, seconds=WAIT_S):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(POLL_S)
    return predicate()


def env_with(**values):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
    env["PGPASSFILE"] = os.path.join(work, "no-such-passfile")  # never the user's own
    env.update(values)
    return env


def password_file(pg, password):
    path = os.path.join(work, "pgpass")
    with open(path, "w") as f:
        f.write(f"127.0.0.1:{pg.port}:*:{USER}:{password}\n")
    os.chmod(path, 0o600)
    return path


def run(*args, env=None, timeout=RUN_TIMEOUT_S):
    done = subprocess.run([cli, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=env or env_with(PGPASSWORD=PASSWORD), timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def station_args(journal, conninfo, adapters=ADAPTERS, devices=DEVICES):
    return ["--station", "--simulate", "--adapters", str(adapters), "--devices", str(devices),
            "--report", journal, "--records-db", conninfo, "--station-name", STATION]


def start_station(args, env=None):
    return subprocess.Popen([cli, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            stdin=subprocess.DEVNULL, env=env or env_with(PGPASSWORD=PASSWORD))


def finish(proc, timeout=STATION_TIMEOUT_S):
    try:
        out, err = proc.communicate(timeout=timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return proc.returncode, out, err


def journal_records(path):
    """The journal's whole lines, read as JSON."""
    with open(path, encoding="utf-8") as f:
        data = f.read()
    return [json.loads(line) for line in data.split("\n")[:-1]]


def table_ids(pg, database="kestan"):
    try:
        return [row[0] for row in pg.psql("SELECT id FROM kestan_records", database=database)]
    except RuntimeError:
        return []  # no table yet


def check_table_is_journal(pg, journal, database="kestan"):
    records = journal_records(journal)
    ids = table_ids(pg, database)
    check(len(ids) == len(set(ids)), f"each record once in the table ({len(ids)} rows)")
    check(set(ids) == {r["id"] for r in records} and len(ids) == len(records),
          f"the table holds exactly the journal's {len(records)} records")
    return records


def check_no_password(*texts):
    joined = "".join(texts)
    check(PASSWORD not in joined and WRONG_PASSWORD not in joined and "password=" not in joined,
          "no output shows the password")


def processes_naming(path):
    """Processes whose command line names `path`: a station's adapters' processes carry the journal."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if path.encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


def confirmed_lines(journal):
    """The lines JOURNAL.forwarded says the database confirmed."""
    with open(journal + ".forwarded") as f:
        fields = dict(line.split(" ", 1) for line in f.read().splitlines() if " " in line)
    return int(fields["line"])


def program_version():
    code, out, _ = run("--version")
    return out.strip().rsplit(" ", 1)[-1]


def record_line(n):
    return json.dumps({
        "id": str(uuid.uuid4()), "station": "elsewhere", "program_version": "1.2",
        "start": f"2026-12-13T10:00:{n % 60:02d}.000Z", "end": "2026-12-13T10:01:00.000Z", "duration_ms": 11400,
        "adapter": {"port": "COM3", "serial": "A50285BI"},
        "before": {"id": "01234:00056", "h": "0611", "b": "0203", "s": "033E"},
        "before_commit": {"id": "01234:00056", "h": "0611", "b": "0203", "s": "033E"},
        "firmware_after": "033F", "image": {"slot": 0, "name": "KX40_EN", "version": "03.12"},
        "result": {"code": 0, "meaning": "every step done: the device took its commit"},
        "record_retries": 0, "pair": None, "position": None,
    }, separators=(",", ":"))


def write_journal(path, count, first=0):
    with open(path, "a") as f:
        for n in range(first, first + count):
            f.write(record_line(n) + "\n")


class Screen:
    """kestan-cli's standard output on a pseudo-terminal, read as it comes."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", SCREEN_ROWS, SCREEN_COLUMNS, 0, 0))
        self.text = ""
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.text += data.decode("utf-8", "replace")

    def shows(self, *words):
        with self.lock:
            lines = self.text.replace("\r", "\n").split("\n")
        return any(all(w in line for w in words) for line in lines)

    def close(self):
        os.close(self.master)


# --- the cases ---------------------------------------------------------------------------

def case_station(pg):
    """4 adapters, 5 devices each, the server up: the table holds exactly the journal's records."""
    journal = os.path.join(work, "devices.jsonl")
    code, out, err = finish(start_station(station_args(journal, pg.conninfo(USER))))
    check(code == 0, f"the station ends with 0 ({code}; {err.strip()[-300:]})")
    records = check_table_is_journal(pg, journal)
    check(len(records) == ADAPTERS * DEVICES, f"{ADAPTERS * DEVICES} records, one per device")
    check(out.strip().endswith(f"records: every record of {journal} is forwarded"), "the last line: all forwarded")
    version = program_version()
    rows = pg.psql("SELECT DISTINCT station, program_version, firmware_before, firmware_before_commit, firmware_after, "
                   "result_code FROM kestan_records")
    check(rows == [[STATION, version, "033E", "033E", "033F", "0"]],
          f"every row: the station, the version, the firmware before, before the commit and after: {rows}")
    check(all(r["id"] == str(uuid.UUID(r["id"])) and r["id"][14] == "4" for r in records), "ids are UUIDs v4")
    unnamed = pg.value("SELECT count(*) FROM kestan_records WHERE image_sha256 IS NULL OR data_set_digest IS NULL")
    check(unnamed == "0", "every row names the image's SHA-256 and the data set's digest")
    check(os.path.exists(journal + ".forwarded"), "the position is kept beside the journal")
    check_no_password(out, err)


def case_server_restart(pg):
    """The server stopped while the station writes, and started again: the
    screen says how many wait and why; all arrive, none twice."""
    journal = os.path.join(work, "devices.jsonl")
    screen = Screen()
    proc = subprocess.Popen([cli, *station_args(journal, pg.conninfo(USER))], stdout=screen.slave,
                            stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL,
                            env=env_with(PGPASSWORD=PASSWORD, TERM="xterm"))
    os.close(screen.slave)
    screen.reader.start()
    try:
        check(wait_until(lambda: len(table_ids(pg)) >= ADAPTERS), "the first records arrive")
        check(wait_until(lambda: screen.shows(f"Records: all forwarded, {ADAPTERS} in this run")),
              "the screen says all are forwarded")
        pg.stop("fast")
        written = len(journal_records(journal))
        check(wait_until(lambda: len(journal_records(journal)) >= written + ADAPTERS),
              "the station goes on writing records while the server is down")
        check(wait_until(lambda: screen.shows("Records: ", "wait in the journal: ", "Connection refused")),
              "the screen says how many records wait and why")
        pg.start()
        code, _, err = finish(proc)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        screen.close()
    check(code == 0, f"the station ends with 0 ({code}; {err.strip()[-300:]})")
    records = check_table_is_journal(pg, journal)
    check(len(records) == ADAPTERS * DEVICES, f"all {ADAPTERS * DEVICES} records")
    told = [line for line in err.splitlines() if "Connection refused" in line and "wait in" in line]
    check(len(told) >= 1, f"standard error told the reason in one line: {told[:1]}")
    check(any("records are being forwarded again" in line for line in err.splitlines()), "and the recovery")
    check_no_password(screen.text, err)


def case_sigkill(pg):
    """The station killed with SIGKILL while a delivery is under way, then
    started again: every record exactly once."""
    journal = os.path.join(work, "devices.jsonl")
    proc = start_station(station_args(journal, pg.conninfo(USER), devices=3))
    lock = None
    try:
        check(wait_until(lambda: len(table_ids(pg)) >= ADAPTERS), "the first records arrive")
        # The table locked by another session: the station's next insert waits on the server.
        lock = subprocess.Popen(["psql", "-X", "-q", "-h", pg.sockets, "-p", str(pg.port), "-U", "postgres",
                                 "-d", "kestan"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, text=True)
        lock.stdin.write("BEGIN; LOCK TABLE kestan_records IN ACCESS EXCLUSIVE MODE;\n")
        lock.stdin.flush()
        waiting = ("SELECT count(*) FROM pg_stat_activity WHERE application_name = 'kestan-records' "
                   "AND wait_event_type = 'Lock'")
        check(wait_until(lambda: pg.value(waiting) != "0"), "a delivery waits on the locked table")
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=RUN_TIMEOUT_S)
        lock.stdin.write("COMMIT;\n")
        lock.stdin.close()
        lock.wait(timeout=RUN_TIMEOUT_S)
    finally:
        for p in (proc, lock):
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
    # Its adapters' processes finish the device they write and append its record themselves.
    check(wait_until(lambda: not processes_naming(journal)), "the adapters' processes end")
    in_table, written = len(table_ids(pg)), len(journal_records(journal))
    print(f"  (killed mid-way: {in_table} of the journal's {written} records in the table)")
    # The delivery the kill interrupted went in once the lock was gone, but
    # its confirmation never reached the position: it is sent again.
    confirmed = confirmed_lines(journal)
    check(confirmed < in_table, f"the position covers {confirmed} lines, fewer than the table holds")
    code, out, err = finish(start_station(station_args(journal, pg.conninfo(USER), devices=1)))
    check(code == 0, f"started again: exit 0 ({err.strip()[-300:]})")
    records = check_table_is_journal(pg, journal)
    check(len(records) >= written + ADAPTERS, f"the new run's records too ({len(records)})")


def case_wrong_password(pg):
    """A wrong password: the server's reason in one line, the station goes on;
    put right, everything arrives once."""
    journal = os.path.join(work, "devices.jsonl")
    env = env_with(PGPASSFILE=password_file(pg, WRONG_PASSWORD))
    # Two devices each: the station's log has a device's time to say that records wait.
    code, out, err = finish(start_station(station_args(journal, pg.conninfo(USER), adapters=2, devices=2), env=env))
    reason = f'password authentication failed for user "{USER}"'
    check(code == 0, f"the updates do not pay for it: exit 0 ({code}; {err.strip()[-300:]})")
    told = [line for line in err.splitlines() if reason in line]
    check(len(told) == 1, f"standard error: the server's reason in one line: {told}")
    check(any(line.startswith("Records: ") and reason in line for line in out.splitlines()),
          "the station's log says records wait and why")
    check(f"records: 4 records still wait in {journal} (" in out, "the last line: how many still wait")
    check(table_ids(pg) == [], "nothing in the table")
    check_no_password(out, err)

    # The password inside the string is not shown either.
    code, out, err = run("--forward", journal, "--records-db", pg.conninfo(USER, password=WRONG_PASSWORD),
                         "--timeout", "2", env=env_with())
    check(code == 8 and reason in err, f"--forward: exit 8 with the reason ({code})")
    check_no_password(out, err)

    env = env_with(PGPASSFILE=password_file(pg, PASSWORD))
    code, out, err = run("--forward", journal, "--records-db", pg.conninfo(USER), env=env)
    check(code == 0, f"put right: --forward exits 0 ({err.strip()})")
    check(f"forwarded 4 records of {journal}" in out and ": 4 new, 0 there already" in out, f"counted: {out.strip()}")
    check_table_is_journal(pg, journal)
    check_no_password(out, err)


def case_one_adapter(pg):
    """One adapter (--once): its record is forwarded, and the end says so."""
    journal = os.path.join(work, "devices.jsonl")
    code, out, err = run("--simulate", "--once", "--report", journal, "--records-db", pg.conninfo(USER),
                         timeout=STATION_TIMEOUT_S)
    check(code == 0, f"--once: exit 0 ({code}; {err.strip()[-300:]})")
    records = check_table_is_journal(pg, journal)
    check(len(records) == 1 and records[0]["station"] and records[0]["firmware_after"] == "033F",
          f"one record with its station and firmware after: {records}")
    check(out.strip().endswith(f"records: every record of {journal} is forwarded"), "the last line: all forwarded")


def case_torn_line(pg):
    """--forward of a journal with a line that is not a record and a torn last line."""
    journal = os.path.join(work, "elsewhere.jsonl")
    write_journal(journal, 50)
    with open(journal, "a") as f:
        f.write("Station restarted\n")
    write_journal(journal, 50, first=50)
    last = record_line(100)
    with open(journal, "a") as f:
        f.write(last[:57])  # a copy made while the line was being written
    code, out, err = run("--forward", journal, "--records-db", pg.conninfo(USER))
    check(code == 0, f"the whole lines are in: exit 0 ({code}; {err.strip()})")
    check(f"forwarded 100 records of {journal}" in out and "; 1 line skipped" in out, f"counted: {out.strip()}")
    check(f"{journal}:51: not a record (not JSON); skipped" in err, "the line that is not a record is named")
    check("its last line is not complete yet" in err, "the line still coming is told")
    check(len(table_ids(pg)) == 100, "the torn line is not sent")
    with open(journal, "a") as f:
        f.write(last[57:] + "\n")
    code, out, err = run("--forward", journal, "--records-db", pg.conninfo(USER))
    check(code == 0 and f"forwarded 1 record of {journal}" in out, f"once whole, it is sent: {out.strip()}")
    stored = json.loads(pg.value(f"SELECT record FROM kestan_records WHERE id = '{json.loads(last)['id']}'"))
    check(stored == json.loads(last), "whole and unchanged")
    check(len(table_ids(pg)) == 101, "101 records in all")


def case_refused(pg):
    """A missing database and a refused table: exit 8 with the server's reason, nothing lost."""
    journal = os.path.join(work, "elsewhere.jsonl")
    write_journal(journal, 200)
    code, out, err = run("--forward", journal, "--records-db", pg.conninfo(USER, database="no_such_db"),
                         "--timeout", "2")
    check(code == 8 and 'database "no_such_db" does not exist' in err, f"a missing database: exit 8, the reason ({code})")
    check("200 records still wait" in err, "and how many wait")
    code, out, err = run("--forward", journal, "--records-db", pg.conninfo(USER))
    check(code == 0 and len(table_ids(pg)) == 200, "the right one: all 200 in, the table created")
    pg.psql(f"REVOKE INSERT ON kestan_records FROM {USER}; ALTER TABLE kestan_records OWNER TO postgres; "
            f"GRANT SELECT ON kestan_records TO {USER}")
    write_journal(journal, 100, first=200)
    code, out, err = run("--forward", journal, "--records-db", pg.conninfo(USER), "--timeout", "2")
    told = [line for line in err.splitlines() if "permission denied for table kestan_records" in line]
    check(code == 8 and len(told) == 2, f"a refused table: exit 8, the reason told, then the count ({code}; {told})")
    check("100 records still wait" in err, "the new records wait")
    pg.psql(f"GRANT INSERT ON kestan_records TO {USER}")
    code, out, err = run("--forward", journal, "--records-db", pg.conninfo(USER))
    check(code == 0 and "forwarded 100 records" in out, f"granted: the 100 arrive ({out.strip()})")
    check_table_is_journal(pg, journal)


def case_unreachable(pg):
    """No server, and a server that never answers: exit 8 within the bound, with the reason."""
    assert pg is None
    journal = os.path.join(work, "elsewhere.jsonl")
    write_journal(journal, 10)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as closed:
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
    started = time.monotonic()
    code, out, err = run("--forward", journal, "--records-db", f"host=127.0.0.1 port={port} dbname=kestan user={USER}",
                         "--timeout", "2")
    check(code == 8 and "Connection refused" in err and "10 records still wait" in err,
          f"nobody listening: exit 8 with the reason ({code}; {err.strip()[:200]})")
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)  # connections wait in the backlog, unanswered
        port = listener.getsockname()[1]
        code, out, err = run("--forward", journal, "--records-db",
                             f"host=127.0.0.1 port={port} dbname=kestan user={USER}", "--timeout", "2")
    elapsed = time.monotonic() - started
    check(code == 8 and "no answer from the server within" in err, f"a silent server: exit 8 ({code}; {err.strip()[:200]})")
    check(elapsed < RUN_TIMEOUT_S, f"both ended within their bound ({elapsed:.1f} s)")
    check(not os.path.exists(journal + ".forwarded"), "no position moved")


case_unreachable.needs_server = False


def case_follow(pg):
    """--follow sends what is appended, until Ctrl-C."""
    journal = os.path.join(work, "elsewhere.jsonl")
    write_journal(journal, 50)
    proc = subprocess.Popen([cli, "--forward", journal, "--records-db", pg.conninfo(USER), "--follow"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL,
                            env=env_with(PGPASSWORD=PASSWORD))
    try:
        check(wait_until(lambda: len(table_ids(pg)) == 50), "the first 50 arrive")
        write_journal(journal, 70, first=50)
        check(wait_until(lambda: len(table_ids(pg)) == 120), "then the 70 appended")
        proc.send_signal(signal.SIGINT)
        code, out, err = finish(proc, RUN_TIMEOUT_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    check(code == 0 and f"forwarded 120 records of {journal}" in out, f"Ctrl-C with all in: exit 0 ({code}; {out.strip()})")
    check_table_is_journal(pg, journal)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    global cli, work
    if len(sys.argv) != 3 or (sys.argv[2] not in CASES and sys.argv[2] != "all"):
        print(f"usage: cli_records_db_test.py KESTAN-CLI {{{'|'.join(CASES)}|all}}", file=sys.stderr)
        return 2
    skip_unless_available()
    cli = sys.argv[1]
    names = list(CASES) if sys.argv[2] == "all" else [sys.argv[2]]
    for name in names:
        print(f"== {name}")
        work = tempfile.mkdtemp(prefix=f"kestan-cli-records-{name}-")
        pg = None
        try:
            if getattr(CASES[name], "needs_server", True):
                pg = PostgresServer()
                pg.__enter__()
                pg.add_user(USER, PASSWORD)
            CASES[name](pg)
        except Failed as failure:
            print(f"FAILED: {name}: {failure}")
            return 1
        finally:
            if pg is not None:
                pg.close()
            subprocess.run(["rm", "-rf", work], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
