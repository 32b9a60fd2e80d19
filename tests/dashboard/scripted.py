"""kestan-dashboard-script driven from a test: the dashboard's real server
fed by a scripted station, one command a line, each answered by one line.
Every wait is bounded."""

import json
import select
import subprocess

WAIT_S = 15


class Driver:
    def __init__(self, command, *options):
        """`command`: the program, with whatever runs it (tools/wine/run)."""
        self.process = subprocess.Popen([*command, "--listen", "0", *options], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self._line()
        assert line.startswith("url "), line
        self.url = line[len("url "):]
        self.port = int(self.url.rsplit(":", 1)[1].strip("/"))

    def _line(self, limit=WAIT_S):
        ready, _, _ = select.select([self.process.stdout], [], [], limit)
        if not ready:
            raise AssertionError(f"kestan-dashboard-script said nothing in {limit} s")
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError(f"kestan-dashboard-script ended ({self.process.poll()})")
        return line.rstrip("\n")

    def command(self, text, limit=WAIT_S):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self._line(limit)

    def stats(self):
        answer = self.command("stats")
        assert answer.startswith("stats "), answer
        return json.loads(answer[len("stats "):])

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.close()
                self.process.wait(WAIT_S)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait()
