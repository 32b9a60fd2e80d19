#!/usr/bin/env python3
"""A PostgreSQL server of a test's own: a new cluster in a temporary folder,
on a free port of 127.0.0.1, stopped and removed whatever happens to the test.

Debian's PostgreSQL 15 (initdb and pg_ctl in /usr/lib/postgresql/15/bin). The
server refuses to run as root, so under root it runs as the `postgres` user
(runuser). Local socket connections are trusted (the fixture's own psql); TCP
connections, the ones the program under test makes, need a password
(scram-sha-256). A watchdog process stops the server even if the test itself
is killed outright (a ctest time-out), so no server outlives its test.

    from pg_fixture import PostgresServer, skip_unless_available
    skip_unless_available()               # exits 0 with one line when absent
    with PostgresServer() as pg:
        pg.add_user("kestan", "right")
        pg.psql("SELECT 1")
        pg.conninfo(user="kestan")        # host=127.0.0.1 port=N dbname=kestan user=kestan
        pg.stop(); pg.start()             # the same cluster, the same port

Usable alone to try things by hand:  pg_fixture.py  (starts, prints, waits for Enter)
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PG_BIN = "/usr/lib/postgresql/15/bin"
SERVER_USER = "postgres"
DATABASE = "kestan"
# Every real wait is bounded; a cluster starts in about a second here.
START_TIMEOUT_S = 60
STOP_TIMEOUT_S = 30
COMMAND_TIMEOUT_S = 60
WATCHDOG_POLL_S = 1
PORT_TRIES = 5


def available():
    """Why PostgreSQL cannot be used here, or None when it can."""
    for tool in ("initdb", "pg_ctl", "postgres"):
        if not os.access(os.path.join(PG_BIN, tool), os.X_OK):
            return f"{PG_BIN}/{tool} is not installed (scripts/setup records)"
    if shutil.which("psql") is None:
        return "psql is not installed (scripts/setup records)"
    if os.geteuid() == 0:
        try:
            import pwd
            pwd.getpwnam(SERVER_USER)
        except KeyError:
            return f"there is no '{SERVER_USER}' user to run the server as"
    return None


def skip_unless_available():
    why = available()
    if why:
        print(f"SKIPPED: PostgreSQL is not available: {why}")
        sys.exit(0)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PostgresServer:
    def __init__(self, superuser_password="fixture-superuser"):
        self.superuser_password = superuser_password
        self.folder = tempfile.mkdtemp(prefix="kestan-pg-")
        self.data = os.path.join(self.folder, "data")
        self.sockets = os.path.join(self.folder, "sockets")
        self.log = os.path.join(self.folder, "server.log")
        self.port = None
        self.watchdog = None
        self.as_server_user = os.geteuid() == 0
        os.makedirs(self.sockets)
        if self.as_server_user:
            import pwd
            entry = pwd.getpwnam(SERVER_USER)
            for path in (self.folder, self.sockets):
                os.chown(path, entry.pw_uid, entry.pw_gid)
        os.chmod(self.folder, 0o755)
        os.chmod(self.sockets, 0o755)

    # --- running the server's tools ------------------------------------------------
    def _server_command(self, argv):
        return (["runuser", "-u", SERVER_USER, "--"] if self.as_server_user else []) + argv

    def _run(self, argv, **kwargs):
        return subprocess.run(self._server_command(argv), capture_output=True, text=True,
                              timeout=COMMAND_TIMEOUT_S, **kwargs)

    def _initdb(self):
        pwfile = os.path.join(self.folder, "superuser.pw")
        with open(pwfile, "w") as f:
            f.write(self.superuser_password + "\n")
        if self.as_server_user:
            import pwd
            entry = pwd.getpwnam(SERVER_USER)
            os.chown(pwfile, entry.pw_uid, entry.pw_gid)
        os.chmod(pwfile, 0o600)
        done = self._run([f"{PG_BIN}/initdb", "-D", self.data, "-U", SERVER_USER, "--pwfile", pwfile,
                          "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8"])
        os.unlink(pwfile)
        if done.returncode != 0:
            raise RuntimeError(f"initdb failed: {done.stderr.strip()}")

    def _pg_ctl_start(self):
        options = (f"-p {self.port} -k {self.sockets} -c listen_addresses=127.0.0.1 "
                   f"-c fsync=off -c full_page_writes=off")
        return self._run([f"{PG_BIN}/pg_ctl", "start", "-D", self.data, "-l", self.log, "-w",
                          "-t", str(START_TIMEOUT_S), "-o", options])

    def _start_watchdog(self):
        # Stops the server once this process is gone, however it went.
        script = (f"while kill -0 {os.getpid()} 2>/dev/null; do sleep {WATCHDOG_POLL_S}; done; "
                  + " ".join(self._server_command([f"{PG_BIN}/pg_ctl", "stop", "-D", self.data, "-m", "immediate",
                                                   "-w", "-t", str(STOP_TIMEOUT_S)]))
                  + f" >/dev/null 2>&1; rm -rf {self.folder}")
        self.watchdog = subprocess.Popen(["sh", "-c", script], start_new_session=True,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)

    # --- the server's life -----------------------------------------------------------
    def __enter__(self):
        try:
            self._initdb()
            self._start_watchdog()
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def start(self):
        """Starts the cluster: on a new free port the first time, then on the same one."""
        tries = PORT_TRIES if self.port is None else 1
        for _ in range(tries):
            if self.port is None or tries > 1:
                self.port = free_port()
            done = self._pg_ctl_start()
            if done.returncode == 0:
                return
        log = open(self.log).read()[-2000:] if os.path.exists(self.log) else ""
        raise RuntimeError(f"the server did not start: {done.stderr.strip()} {log}")

    def stop(self, mode="fast"):
        self._run([f"{PG_BIN}/pg_ctl", "stop", "-D", self.data, "-m", mode, "-w", "-t", str(STOP_TIMEOUT_S)])

    def running(self):
        return self._run([f"{PG_BIN}/pg_ctl", "status", "-D", self.data]).returncode == 0

    def close(self):
        try:
            if os.path.exists(os.path.join(self.data, "postmaster.pid")):
                self.stop("immediate")
        finally:
            if self.watchdog is not None:
                self.watchdog.kill()
                self.watchdog.wait(timeout=STOP_TIMEOUT_S)
                self.watchdog = None
            shutil.rmtree(self.folder, ignore_errors=True)

    # --- using it --------------------------------------------------------------------
    def psql(self, sql, database=DATABASE, user=SERVER_USER):
        """Runs `sql` as the superuser over the trusted socket; returns its rows, fields split by '|'."""
        done = subprocess.run(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", self.sockets,
                               "-p", str(self.port), "-U", user, "-d", database, "-c", sql],
                              capture_output=True, text=True, timeout=COMMAND_TIMEOUT_S)
        if done.returncode != 0:
            raise RuntimeError(f"psql: {sql}: {done.stderr.strip()}")
        return [line.split("|") for line in done.stdout.splitlines() if line]

    def value(self, sql, database=DATABASE):
        rows = self.psql(sql, database)
        return rows[0][0] if rows else None

    def add_user(self, name, password, database=DATABASE):
        """A login role with a password, owning a new database of the same name by default."""
        self.psql(f"CREATE ROLE {name} LOGIN PASSWORD '{password}'", database="postgres")
        if database:
            self.psql(f"CREATE DATABASE {database} OWNER {name}", database="postgres")

    def conninfo(self, user, database=DATABASE, **extra):
        """The TCP connection string a program under test uses (no password: libpq's own means give it)."""
        parts = {"host": "127.0.0.1", "port": str(self.port), "dbname": database, "user": user}
        parts.update(extra)
        return " ".join(f"{k}={v}" for k, v in parts.items())


if __name__ == "__main__":
    skip_unless_available()
    with PostgresServer() as pg:
        pg.add_user("kestan", "kestan")
        print(f"server on 127.0.0.1:{pg.port}, data in {pg.data}")
        print(f"conninfo: {pg.conninfo('kestan')} (PGPASSWORD=kestan)")
        print(f"psql -h {pg.sockets} -p {pg.port} -U postgres -d kestan")
        input("Enter stops it. ")
