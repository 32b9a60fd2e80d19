#!/usr/bin/env python3
"""The records forwarder against a real PostgreSQL server, each case on a
cluster of its own (pg_fixture.py), driven through kestan-records-forward.

usage: records_db_test.py DRIVER CASE     (CASE: one of CASES below, or "all")

A case prints what it checked and exits 1 on the first failed check; with
PostgreSQL not installed it prints one SKIPPED line and exits 0.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pg_fixture import PostgresServer, skip_unless_available  # noqa: E402

PASSWORD = "right-pw-4711"
WRONG_PASSWORD = "wrong-pw-0815"
USER = "kestan"
# Bounds on real waits. A few thousand records go in well under a second
# here; these leave wide room on a loaded machine and still end a hung run.
RUN_TIMEOUT_S = 120
WAIT_FOR_ROWS_S = 60
POLL_S = 0.02
GIVE_UP_S = "3"

driver = None
work = None


class Failed(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failed(what)
    print(f"  ok: {what}")


def record(n, station="line-3-a", code=0):
    return {
        "id": str(uuid.uuid4()), "station": station, "program_version": "1.3",
        "start": f"2026-12-13T10:{n // 60 % 60:02d}:{n % 60:02d}.000Z", "end": "2026-12-13T11:00:00.000Z",
        "duration_ms": 11400 + n,
        "adapter": {"port": "/dev/ttyUSB0", "serial": "A50285BI", "slot": "left"},
        "before": {"id": "01234:00056", "h": "0001", "b": "0002", "s": "033E"},
        "before_commit": {"id": "01234:00056", "h": "0001", "b": "0002", "s": "033E"},
        "firmware_after": "0340",
        "image": {"slot": 3, "name": "KX42_FR", "version": "03.40", "sha256": "ab" * 32},
        "data_set": {"name": "set-2026-12", "version": "7", "digest": "cd" * 32, "signer": None},
        "result": {"code": code, "meaning": "every step done" if code == 0 else "the device refused a record"},
        "record_retries": n % 3, "pair": None, "position": None,
    }


def write_journal(path, count, first=0):
    ids = []
    with open(path, "a") as f:
        for n in range(first, first + count):
            r = record(n, code=201 if n % 10 == 9 else 0)
            ids.append(r["id"])
            f.write(json.dumps(r, separators=(",", ":")) + "\n")
    return ids


def env_with(**values):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PG")}
    env["PGPASSFILE"] = os.path.join(work, "no-such-passfile")  # never the user's own
    env.update(values)
    return env


def forward(journal, conninfo, *extra, env=None, timeout=RUN_TIMEOUT_S):
    done = subprocess.run([driver, journal, conninfo, *extra], capture_output=True, text=True,
                          env=env or env_with(PGPASSWORD=PASSWORD), timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def counts(pg):
    rows = pg.psql("SELECT count(*), count(DISTINCT id) FROM kestan_records")
    return int(rows[0][0]), int(rows[0][1])


def ids_in(pg):
    return {row[0] for row in pg.psql("SELECT id FROM kestan_records")}


def wait_for_rows(pg, at_least):
    deadline = time.monotonic() + WAIT_FOR_ROWS_S
    while time.monotonic() < deadline:
        try:
            if counts(pg)[0] >= at_least:
                return True
        except RuntimeError:
            pass  # the table is not there yet
        time.sleep(POLL_S)
    return False


def new_server():
    pg = PostgresServer()
    pg.__enter__()
    pg.add_user(USER, PASSWORD)
    return pg


# --- the cases ---------------------------------------------------------------------------

def case_exactly_once(pg):
    journal = os.path.join(work, "devices.jsonl")
    ids = write_journal(journal, 2500)
    code, out, err = forward(journal, pg.conninfo(USER))
    check(code == 0, f"the whole journal is in: exit 0 ({code}; {err.strip()})")
    check(out.strip().endswith("forwarded 2500 (2500 new), skipped 0, waiting 0"), f"counted: {out.strip()}")
    check(counts(pg) == (2500, 2500), "2500 rows, each id once")
    check(ids_in(pg) == set(ids), "the very ids of the journal")
    row = pg.psql("SELECT station, adapter_serial, slot, device_id, firmware_before, firmware_after, image_sha256, "
                  "data_set_digest, data_set_signer IS NULL, result_code, start_time = '2026-12-13T10:00:07Z', "
                  "duration_ms, record->>'id' = id::text FROM kestan_records WHERE duration_ms = 11407")[0]
    check(row == ["line-3-a", "A50285BI", "left", "01234:00056", "033E", "0340", "ab" * 32, "cd" * 32, "t", "0",
                  "t", "11407", "t"], f"a row's columns from its record's keys: {row}")
    yield_row = pg.psql("SELECT station, day, image_name, records, updated, failed, yield_percent FROM kestan_yield")
    check(yield_row == [["line-3-a", "2026-12-13", "KX42_FR", "2500", "2250", "250", "90.0"]],
          f"the yield by station, day and image: {yield_row}")
    code, out, err = forward(journal, pg.conninfo(USER))
    check(code == 0 and "forwarded 0 (0 new)" in out, f"run again: nothing to send ({out.strip()})")
    os.unlink(journal + ".forwarded")
    code, out, err = forward(journal, pg.conninfo(USER))
    check(code == 0 and "forwarded 2500 (0 new)" in out, f"without its position: all sent again, none added ({out.strip()})")
    check(counts(pg) == (2500, 2500), "still 2500 rows")


def case_server_restart(pg):
    """The station's way: records written while the thread forwards them; the
    server stopped in the middle and started again."""
    journal = os.path.join(work, "devices.jsonl")
    total = 600
    proc = subprocess.Popen([driver, journal, pg.conninfo(USER), "--write", str(total), "--every", "10"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env_with(PGPASSWORD=PASSWORD))
    try:
        check(wait_for_rows(pg, 50), "records arrive while they are written")
        pg.stop("fast")
        stopped_at = time.monotonic()
        time.sleep(1.5)  # the writer goes on; forwarding fails and pauses
        pg.start()
        print(f"  (server down for {time.monotonic() - stopped_at:.1f} s)")
        out, err = proc.communicate(timeout=RUN_TIMEOUT_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    check(proc.returncode == 0, f"exit 0 once all is in ({proc.returncode}; {err.strip()[-400:]})")
    check("waiting 0" in out, f"nothing waits: {out.strip()}")
    lines = open(journal).read().splitlines()
    journal_ids = {json.loads(line)["id"] for line in lines}
    check(len(lines) == total and len(journal_ids) == total, f"{total} records written")
    check(counts(pg) == (total, total), f"{total} rows, each id once ({counts(pg)})")
    check(ids_in(pg) == journal_ids, "the very ids of the journal")
    reasons = [line for line in err.splitlines() if "records database" in line and "wait in" in line]
    check(len(reasons) >= 1, f"the failure was told in one line with the server's reason: {reasons[:1]}")
    check(any("forwarded again" in line for line in err.splitlines()), "and the recovery")


def case_sigkill(pg):
    journal = os.path.join(work, "devices.jsonl")
    total = 60000
    ids = write_journal(journal, total)
    # Small batches: many confirmations, so the kill lands between two.
    proc = subprocess.Popen([driver, journal, pg.conninfo(USER), "--batch", "50"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env_with(PGPASSWORD=PASSWORD))
    try:
        check(wait_for_rows(pg, 2000), "records arrive")
        proc.send_signal(signal.SIGKILL)
        proc.wait(timeout=RUN_TIMEOUT_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    before = counts(pg)[0]
    check(0 < before < total, f"killed mid-way: {before} of {total} in")
    code, out, err = forward(journal, pg.conninfo(USER))
    check(code == 0, f"started again: exit 0 ({err.strip()[-300:]})")
    check(counts(pg) == (total, total), f"every record exactly once: {counts(pg)}")
    check(ids_in(pg) == set(ids), "the very ids of the journal")
    sent = int(out.split()[1])
    check(sent <= total - before + 50, f"resumed from the position, not the start ({sent} sent again)")


def case_wrong_password(pg):
    journal = os.path.join(work, "devices.jsonl")
    ids = write_journal(journal, 300)
    passfile = os.path.join(work, "pgpass")
    with open(passfile, "w") as f:
        f.write(f"127.0.0.1:{pg.port}:*:{USER}:{WRONG_PASSWORD}\n")
    os.chmod(passfile, 0o600)
    code, out, err = forward(journal, pg.conninfo(USER), "--give-up-after", GIVE_UP_S,
                             env=env_with(PGPASSFILE=passfile))
    reason = f'password authentication failed for user "{USER}"'
    told = [line for line in err.splitlines() if reason in line]
    check(code == 1, f"given up, records waiting: exit 1 ({code})")
    check(len(told) >= 1 and all("\n" not in line for line in told), f"one line with the server's reason: {told[:1]}")
    check("300 records still wait" in err, "and how many wait")
    check(WRONG_PASSWORD not in out + err, "the password is never shown")
    check(not os.path.exists(journal + ".forwarded"), "no position moved")

    # A password inside the connection string is not shown either.
    code, out, err = forward(journal, pg.conninfo(USER, password=WRONG_PASSWORD), "--give-up-after", GIVE_UP_S,
                             env=env_with())
    check(code == 1 and reason in err, "the same reason with the password in the string")
    check(WRONG_PASSWORD not in out + err and "password=" not in err, "and the string shown without it")

    with open(passfile, "w") as f:
        f.write(f"127.0.0.1:{pg.port}:*:{USER}:{PASSWORD}\n")
    code, out, err = forward(journal, pg.conninfo(USER), env=env_with(PGPASSFILE=passfile))
    check(code == 0, f"put right in the password file: exit 0 ({err.strip()})")
    check(counts(pg) == (300, 300) and ids_in(pg) == set(ids), "everything arrived, once")
    check(PASSWORD not in out + err, "the right password is not shown either")


def case_refused(pg):
    """A missing database and a refused table: one line with the server's reason, nothing lost."""
    journal = os.path.join(work, "devices.jsonl")
    ids = write_journal(journal, 200)
    code, out, err = forward(journal, pg.conninfo(USER, database="no_such_db"), "--give-up-after", GIVE_UP_S)
    check(code == 1 and 'database "no_such_db" does not exist' in err, "a missing database: the server's reason")
    # The table made by the administrator, the station's user allowed to read only.
    code, out, err = forward(journal, pg.conninfo(USER, database="postgres"), "--give-up-after", GIVE_UP_S,
                             env=env_with(PGPASSWORD=PASSWORD))
    check(code == 1 and "permission denied" in err, f"a schema it may not create in: the reason ({err.strip()[:300]})")
    pg.psql(f"GRANT CREATE ON SCHEMA public TO {USER}", database="postgres")
    code, out, err = forward(journal, pg.conninfo(USER, database="postgres"), "--batch", "70")
    check(code == 0 and counts_in(pg, "postgres") == 200, "allowed: all 200 in, the table created")
    pg.psql(f"REVOKE INSERT ON kestan_records FROM {USER}; ALTER TABLE kestan_records OWNER TO postgres; "
            f"GRANT SELECT ON kestan_records TO {USER}", database="postgres")
    more = write_journal(journal, 100, first=200)
    code, out, err = forward(journal, pg.conninfo(USER, database="postgres"), "--give-up-after", GIVE_UP_S)
    check(code == 1 and "permission denied for table kestan_records" in err,
          f"a refused table: the reason ({[l for l in err.splitlines() if 'permission' in l][:1]})")
    check("100 records still wait" in err, "the new records wait")
    pg.psql(f"GRANT INSERT ON kestan_records TO {USER}", database="postgres")
    code, out, err = forward(journal, pg.conninfo(USER, database="postgres"))
    check(code == 0 and counts_in(pg, "postgres") == 300, "granted: the 100 arrive, nothing lost")
    rows = {r[0] for r in pg.psql("SELECT id FROM kestan_records", database="postgres")}
    check(rows == set(ids) | set(more), "the very ids of the journal")


def case_silent_server(pg):
    """A server that takes the connection and never answers: each try ends at
    its time limit with that as the reason, and the run at its bound."""
    assert pg is None
    journal = os.path.join(work, "devices.jsonl")
    write_journal(journal, 10)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)  # connections wait in the backlog, unanswered
        port = listener.getsockname()[1]
        started = time.monotonic()
        code, out, err = forward(journal, f"host=127.0.0.1 port={port} dbname=kestan user={USER}",
                                 "--time-limit", "500", "--give-up-after", "2")
        elapsed = time.monotonic() - started
    check(code == 1, f"given up: exit 1 ({code})")
    check("no answer from the server within 1 s" in err, f"the reason: {err.strip().splitlines()[:1]}")
    check("10 records still wait" in err, "the records wait")
    check(elapsed < RUN_TIMEOUT_S, f"ended ({elapsed:.1f} s)")


case_silent_server.needs_server = False


def counts_in(pg, database):
    return int(pg.value("SELECT count(*) FROM kestan_records", database))


def case_torn_line(pg):
    journal = os.path.join(work, "devices.jsonl")
    ids = write_journal(journal, 100)
    last = record(100)
    line = json.dumps(last, separators=(",", ":"))
    with open(journal, "a") as f:
        f.write(line[:57])  # the writer was cut off (a power cut, or mid-write)
    code, out, err = forward(journal, pg.conninfo(USER))
    check(code == 0 and counts(pg) == (100, 100), "the whole lines are in")
    check("its last line is not complete yet" in err, "the line still coming is told")
    check(pg.value(f"SELECT count(*) FROM kestan_records WHERE id = '{last['id']}'") == "0", "and not sent broken")
    with open(journal, "a") as f:
        f.write(line[57:] + "\n")
    code, out, err = forward(journal, pg.conninfo(USER))
    check(code == 0 and counts(pg) == (101, 101), "once whole, it is sent")
    stored = json.loads(pg.value(f"SELECT record FROM kestan_records WHERE id = '{last['id']}'"))
    check(stored == last, "whole and unchanged")
    check(ids_in(pg) == set(ids) | {last["id"]}, "the very ids of the journal")


def case_follow(pg):
    """Follow mode keeps going as the journal grows, and stops on SIGTERM."""
    journal = os.path.join(work, "devices.jsonl")
    ids = write_journal(journal, 50)
    proc = subprocess.Popen([driver, journal, pg.conninfo(USER), "--follow"], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env_with(PGPASSWORD=PASSWORD))
    try:
        check(wait_for_rows(pg, 50), "the first 50 arrive")
        ids += write_journal(journal, 70, first=50)
        check(wait_for_rows(pg, 120), "then the 70 appended")
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=RUN_TIMEOUT_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    check(proc.returncode == 0 and "forwarded 120" in out, f"stopped by SIGTERM with all in: {out.strip()}")
    check(ids_in(pg) == set(ids), "the very ids of the journal")


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    global driver, work
    if len(sys.argv) != 3 or (sys.argv[2] not in CASES and sys.argv[2] != "all"):
        print(f"usage: records_db_test.py DRIVER {{{'|'.join(CASES)}|all}}", file=sys.stderr)
        return 2
    skip_unless_available()
    driver = sys.argv[1]
    names = list(CASES) if sys.argv[2] == "all" else [sys.argv[2]]
    for name in names:
        print(f"== {name}")
        work = tempfile.mkdtemp(prefix=f"kestan-records-{name}-")
        pg = new_server() if getattr(CASES[name], "needs_server", True) else None
        try:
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
