#!/usr/bin/env python3
"""kestan-cli on the real Linux ftdi_sio driver, in a small QEMU VM.

    kernel_driver_test.py BUILD_DIR [SCENARIO...]

Debian's own kernel (linux-image-amd64) boots under TCG, no KVM needed, from
an initramfs made here: busybox, the kernel's usb and ftdi_sio modules,
kestan-cli and its libraries. QEMU's emulated FTDI chip (usb-serial on
qemu-xhci) has a host pty at its far end, served by kestan-ptydevice. Each
scenario boots once; every wait is bounded. Where the machine cannot run it
(no QEMU, no kernel image) it skips with one line and exits 0.

QEMU's chip drops the break that ftdi_sio asks for. A real FT232R puts it on
the line, and the device in front of a bridge needs it to stop passing bytes
on; so this driver reads the chip's control requests from QEMU's trace and
passes each break on to kestan-ptydevice (SIGUSR1).
"""

import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]
# The chip's SET_DATA control request (vendor, out) and its break bit.
SET_DATA_REQUEST = 0x4004
BREAK_BIT = 0x4000
BOOT_AND_RUN_LIMIT_S = 150
UNPLUG_AT_PERCENT = 30
# A real FT232R carries its serial number in its EEPROM. QEMU's chip makes
# one up from the USB port it sits in ("1-0000:00:04.0-1"), and QEMU plugs a
# chip added again into the next free port, so without a serial of its own a
# re-plugged chip would come back as another adapter: each chip is given one
# (chip_serial).


def skip(reason):
    print(f"vm: skipped: {reason}")
    sys.exit(0)


def kernel_and_modules():
    kernels = sorted(glob.glob("/boot/vmlinuz-*"))
    if not kernels:
        return None, None
    kernel = kernels[-1]
    version = kernel[len("/boot/vmlinuz-"):]
    return kernel, f"/lib/modules/{version}"


def find_module(module_dir, name):
    for pattern in (f"{name}.ko", f"{name}.ko.xz", f"{name}.ko.zst", f"{name.replace('-', '_')}.ko*"):
        found = glob.glob(f"{module_dir}/kernel/**/{pattern}", recursive=True)
        if found:
            return found[0]
    raise SystemExit(f"vm: kernel module {name} not found under {module_dir}")


def copy_module(source, target):
    if source.endswith(".xz"):
        subprocess.run(f"xz -dc '{source}' > '{target}'", shell=True, check=True)
    elif source.endswith(".zst"):
        subprocess.run(f"zstd -dc '{source}' > '{target}'", shell=True, check=True)
    else:
        shutil.copy(source, target)


def libraries(program):
    out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    return re.findall(r"(/\S+\.so[.\d]*)", out)


def make_initramfs(work, cli, module_dir):
    root = os.path.join(work, "root")
    for d in ("bin", "usr/bin", "lib/modules", "etc", "proc", "sys", "dev", "tmp"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    shutil.copy("/bin/busybox", f"{root}/bin/busybox")
    shutil.copy(os.path.join(HERE, "guest-init"), f"{root}/init")
    os.chmod(f"{root}/init", 0o755)
    # Without its debugging information, as the package ships it: the
    # initramfs is unpacked into the guest's memory, which a build with
    # debugging information and its libraries would overflow.
    subprocess.run(["strip", "--strip-debug", "-o", f"{root}/usr/bin/kestan-cli", cli], check=True)
    for lib in libraries(cli):
        target = root + lib
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(os.path.realpath(lib), target)
    for name in MODULES:
        copy_module(find_module(module_dir, name), f"{root}/lib/modules/{name}.ko")
    with open(f"{root}/etc/passwd", "w") as f:
        f.write("root:x:0:0:root:/:/bin/sh\ntech:x:1000:1000:technician:/tmp:/bin/sh\n")
    with open(f"{root}/etc/group", "w") as f:
        f.write("root:x:0:\ndialout:x:20:\ntech:x:1000:\n")
    image = os.path.join(work, "initramfs.cpio")
    subprocess.run(f"cd '{root}' && find . | cpio -o -H newc -R 0:0 --quiet > '{image}'", shell=True, check=True)
    return image


class Monitor:
    """QEMU's human monitor on a unix socket."""

    def __init__(self, path, deadline_s=20):
        end = time.monotonic() + deadline_s
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.settimeout(10)
                self.sock.connect(path)
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)
        self.read_prompt()

    def read_prompt(self):
        data = b""
        while not data.endswith(b"(qemu) "):
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            data += chunk
        return data.decode(errors="replace")

    def command(self, text):
        """Sends one command; gives its reply without the echo and the
        terminal's escape sequences."""
        self.sock.sendall(text.encode() + b"\n")
        reply = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", self.read_prompt())
        return reply.rsplit("(qemu)", 1)[0].split("\n", 1)[-1].strip()

    def command_until(self, text, limit_s=10):
        """Repeats a command until its reply has no error (an unplug takes
        effect only once the guest let go of the device)."""
        end = time.monotonic() + limit_s
        while True:
            reply = self.command(text)
            if ("rror" not in reply and "busy" not in reply) or time.monotonic() > end:
                return reply
            time.sleep(0.2)


def chip_serial(index):
    return f"KVM{index + 1:05d}"


class Scenario:
    """One boot of the VM with `chips` emulated FTDI chips, each with a
    kestan-ptydevice of its own at its far end."""

    def __init__(self, name, device, build, work, kernel, initramfs, chips=1):
        self.name, self.device, self.build = name, device, build
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        self.kernel, self.initramfs = kernel, initramfs
        self.chips = chips
        self.out = os.path.join(self.dir, "stdout")
        self.err = os.path.join(self.dir, "stderr")
        self.breaks = 0
        self.servers = []  # every kestan-ptydevice started, the stopped ones too
        self.serving = {}  # chip -> (server, its status file)

    def serve(self, chip, device=None, tag=""):
        """A fresh device for `chip` on a new pty; returns the pty's link."""
        tty = os.path.join(self.dir, f"tty{chip}{tag}")
        status = os.path.join(self.dir, f"status{chip}{tag}")
        server = subprocess.Popen(
            [f"{self.build}/tools/ptydevice/kestan-ptydevice", "--device", device or self.device, "--link", tty,
             "--status", status, "--seconds", str(BOOT_AND_RUN_LIMIT_S + 30)],
            stdout=subprocess.PIPE, text=True)
        server.stdout.readline()  # serving: the link is there
        self.servers.append(server)
        self.serving[chip] = (server, status)
        return tty

    def start(self):
        chip_args = []
        for chip in range(self.chips):
            tty = self.serve(chip)
            chip_args += ["-chardev", f"serial,id=adapter{chip},path={tty}",
                          "-device", f"usb-serial,id=ftdi{chip},chardev=adapter{chip},bus=xhci.0,"
                                     f"serial={chip_serial(chip)}"]
        for path in (self.out, self.err):
            open(path, "w").close()
        self.monitor_path = os.path.join(self.dir, "monitor")
        self.qemu = subprocess.Popen(
            ["qemu-system-x86_64", "-m", "256", "-display", "none", "-no-reboot",
             "-kernel", self.kernel, "-initrd", self.initramfs,
             "-append", f"console=ttyS0 quiet panic=-1 kestan.scenario={self.name}",
             "-serial", f"file:{self.dir}/console", "-serial", f"file:{self.out}", "-serial", f"file:{self.err}",
             "-device", "qemu-xhci,id=xhci"] + chip_args +
            ["-monitor", f"unix:{self.monitor_path},server,nowait",
             "-trace", "usb_serial_handle_control"],
            stderr=subprocess.PIPE, text=True)
        threading.Thread(target=self.pass_breaks, daemon=True).start()
        self.started = time.monotonic()

    def pass_breaks(self):
        for line in self.qemu.stderr:
            # "usb_serial_handle_control dev 0:1 got control 0x4004, value 0x4008"
            match = re.search(r"control 0x([0-9a-f]+),? value 0x([0-9a-f]+)", line)
            if match and int(match.group(1), 16) == SET_DATA_REQUEST and int(match.group(2), 16) & BREAK_BIT:
                self.breaks += 1
                # The trace does not say which chip; only a scenario of one
                # chip has a device (the bridge) that needs the break.
                if self.chips == 1:
                    self.serving[0][0].send_signal(signal.SIGUSR1)

    def unplug(self, monitor, chip):
        for command in (f"device_del ftdi{chip}", f"chardev-remove adapter{chip}"):
            reply = monitor.command_until(command)
            if "rror" in reply or "busy" in reply:
                return f"{command}: {reply}"
        return ""

    def plug(self, monitor, chip, tty, tag):
        # The new chardev needs an id of its own: QEMU keeps the command
        # line's options under the old one. The chip keeps its serial number,
        # as a real FT232R does.
        for command in (f"chardev-add serial,id=replugged{chip}{tag},path={tty}",
                        f"device_add usb-serial,id=ftdi{chip},chardev=replugged{chip}{tag},bus=xhci.0,"
                        f"serial={chip_serial(chip)}"):
            reply = monitor.command_until(command)
            if "rror" in reply or "busy" in reply:
                return f"{command}: {reply}"
        return ""

    def output(self):
        with open(self.out, errors="replace") as f:
            return f.read()

    def wait_for(self, pattern, limit_s):
        end = time.monotonic() + limit_s
        while time.monotonic() < end:
            if re.search(pattern, self.output(), re.M):
                return True
            if self.qemu.poll() is not None:
                return False
            time.sleep(0.2)
        return False

    def finish(self):
        try:
            self.qemu.wait(timeout=max(1, BOOT_AND_RUN_LIMIT_S - (time.monotonic() - self.started)))
        except subprocess.TimeoutExpired:
            self.qemu.kill()
            self.qemu.wait()
        self.seconds = time.monotonic() - self.started
        for server in self.servers:
            server.send_signal(signal.SIGTERM)
        for server in self.servers:
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()

    def steps(self):
        """{step: (exit code, stdout rows, stderr text)} from the framed outputs."""
        def split(text):
            parts = {}
            for block in re.split(r"^##step ", text, flags=re.M)[1:]:
                name, _, body = block.partition("\n")
                parts[name.strip()] = body
            return parts
        outs = split(self.output())
        with open(self.err, errors="replace") as f:
            errs = split(f.read())
        result = {}
        for name, body in outs.items():
            code = re.search(rf"^##exit {re.escape(name)} (\d+)", body, re.M)
            rows = [r for r in body.split("\n") if not r.startswith("##")]
            result[name] = (int(code.group(1)) if code else None, rows, errs.get(name, ""))
        return result

    def devices(self, status=None):
        """What the devices behind a status file hold (chip 0's by default)."""
        try:
            with open(status or self.serving[0][1]) as f:
                return [dict(re.findall(r"(\w+)=(\S+)", line)) for line in f]
        except OSError:
            return []

    def report(self):
        """The report lines the guest printed between ##report and ##end-report."""
        match = re.search(r"^##report\n(.*?)^##end-report", self.output(), re.M | re.S)
        return match.group(1).splitlines() if match else []


class Checks:
    def __init__(self):
        self.failures = 0

    def expect(self, scenario, condition, what):
        if not condition:
            self.failures += 1
            print(f"vm: FAIL {scenario.name}: {what}")
        return condition

    def updated(self, s, step, index=0):
        """The step exited 0 with the rows of a whole update, and the device
        committed the image that fits it, whole."""
        code, rows, err = s.steps().get(step, (None, [], ""))
        ok = self.expect(s, code == 0, f"{step}: exit {code}, stderr: {err.strip()[-300:]}")
        ok &= self.expect(s, "Update done o.k." in rows and "Programming, please wait (100%)" in rows,
                          f"{step}: rows lack the done row or 100%: {[r for r in rows if 'Programming' not in r]}")
        devices = s.devices()
        device = devices[index] if index < len(devices) else {}
        ok &= self.expect(s, device.get("commits") == "1" and device.get("flash") == "matches",
                          f"{step}: device{index} holds {device}")
        return ok


STATION_CHIPS = 3
PULLED_CHIP = 1  # the station's chip pulled out and plugged back with a fresh device


def run_scenario(name, device, build, work, kernel, initramfs, checks):
    chips = {"station": STATION_CHIPS, "slots": SLOT_CHIPS}.get(name, 1)
    s = Scenario(name, device, build, work, kernel, initramfs, chips)
    s.start()
    if name in ("replug", "quick-replug"):
        # Pull the adapter out mid-programming and plug it back in.
        if checks.expect(s, s.wait_for(rf"^Programming, please wait \( ?{UNPLUG_AT_PERCENT}%\)", 90),
                         "programming never reached the unplug point"):
            monitor = Monitor(s.monitor_path)
            checks.expect(s, not s.unplug(monitor, 0), "unplug")
            if name == "replug":
                # Back once kestan-cli let go of the old tty (it asks for the
                # adapter): the kernel then names the new one ttyUSB0 again.
                checks.expect(s, s.wait_for(r"^Insert USB adapter please\.", 60),
                              "kestan-cli never asked for the adapter after the unplug")
            # quick-replug: at once, while kestan-cli still holds the old tty,
            # so that the kernel names the new one ttyUSB1.
            checks.expect(s, not s.plug(monitor, 0, os.path.join(s.dir, "tty0"), "again"), "plug")
    if name == "station":
        # All three update together; one chip is pulled out at about 30 %
        # while the others go on, and plugged back with a fresh device once
        # the station has seen it go.
        pulled = f"/dev/ttyUSB{PULLED_CHIP}"
        if checks.expect(s, s.wait_for(rf"^{pulled}: KX\S+ ver\.", 90), "the pulled chip's image was never chosen"):
            time.sleep(STATION_UNPLUG_AFTER_NAME_S)
            monitor = Monitor(s.monitor_path)
            checks.expect(s, not s.unplug(monitor, PULLED_CHIP), "unplug")
            checks.expect(s, s.wait_for(rf"^{pulled}: adapter removed", 30), "the station never saw the chip go")
            fresh = s.serve(PULLED_CHIP, tag="fresh")
            checks.expect(s, not s.plug(monitor, PULLED_CHIP, fresh, "fresh"), "plug")
    s.finish()
    steps = s.steps()
    if name in ("update", "replug", "quick-replug"):
        checks.updated(s, name)
    if name in ("replug", "quick-replug"):
        code, rows, err = steps.get(name, (None, [], ""))
        checks.expect(s, rows.count("Update done o.k.") == 1, "not exactly one completed update")
        # The cause once, with what became of the device; no storm of reasons.
        checks.expect(s, err.count("/dev/ttyUSB0: the adapter was disconnected") == 1 and
                      "it keeps its old firmware" in err and len(err.splitlines()) <= 4,
                      f"stderr after the unplug: {err.strip()}")
        if name == "quick-replug":
            checks.expect(s, "is back as /dev/ttyUSB1" in err, f"not followed to ttyUSB1: {err.strip()}")
    if name == "bridge":
        rows = steps.get(name, (None, [], ""))[1]
        checks.expect(s, "Bridge mode activated" in rows, "no bridge row")
        checks.updated(s, name, index=1) and checks.updated(s, name, index=0)
        checks.expect(s, s.breaks >= 2, f"only {s.breaks} breaks reached the line")
    if name == "dialout":
        code, rows, err = steps.get("without-group", (None, [], ""))
        # The reason with its remedy, then the exit code of "no adapter
        # within the time limit".
        checks.expect(s, code == 3, f"without-group: exit {code}")
        checks.expect(s, "Update done o.k." not in rows, "without-group: updated anyway")
        checks.expect(s, "/dev/ttyUSB0: Permission denied" in err and "dialout" in err,
                      f"without-group: stderr: {err.strip()}")
        devices = s.devices()
        checks.updated(s, "with-group")
        checks.expect(s, devices and devices[0].get("commits") == "1", f"committed more than once: {devices}")
    if name == "station":
        check_station(s, steps, checks)
    if name == "slots":
        check_slots(s, steps, checks)
    print(f"vm: {name}: {s.seconds:.1f} s, exit codes "
          + ", ".join(f"{k} {v[0]}" for k, v in steps.items()))
    return s


STATION_UNPLUG_AFTER_NAME_S = 3.5  # of an update's 11 s: about 30 %
SLOT_CHIPS = 2


def check_slots(s, steps, checks):
    code, rows, err = steps.get("slots", (None, [], ""))
    checks.expect(s, code == 0, f"slots: exit {code}, stderr: {err.strip()[-300:]}")
    records = [json.loads(line) for line in s.report()]
    adapters = sorted((r["adapter"]["slot"], r["adapter"]["port"], r["adapter"]["serial"], r["result"]["code"])
                      for r in records)
    want = [("left", "/dev/ttyUSB0", chip_serial(0), 0), ("right", "/dev/ttyUSB1", chip_serial(1), 0)]
    checks.expect(s, adapters == want, f"slots: records {adapters}, not {want}")
    checks.expect(s, any(line.startswith("left: ") for line in rows) and any(line.startswith("right: ") for line in rows),
                  f"slots: the station's lines are not named by the slots: {rows[:6]}")


def check_station(s, steps, checks):
    code, rows, err = steps.get("no-dialout", (None, [], ""))
    # Each adapter's reason on standard error, once, its port named once.
    for chip in range(STATION_CHIPS):
        tty = f"/dev/ttyUSB{chip}"
        told = [line for line in err.splitlines() if f"{tty}: Permission denied" in line]
        checks.expect(s, len(told) == 1 and "dialout" in told[0] and f"{tty}: {tty}" not in err,
                      f"no-dialout: {tty} told {len(told)} times: {err.strip()}")
    code, rows, err = steps.get("station", (None, [], ""))
    # The pulled chip's device ended with "the adapter was disconnected",
    # the station's last failure.
    checks.expect(s, code == 6, f"station: exit {code}, stderr: {err.strip()[-300:]}")
    records = []
    for line in s.report():
        try:
            records.append(json.loads(line))
        except ValueError:
            checks.expect(s, False, f"a report line is not whole: {line!r}")
    by_port = {}
    for r in records:
        by_port.setdefault(r["adapter"]["port"], []).append(r["result"]["code"])
    for chip in range(STATION_CHIPS):
        tty = f"/dev/ttyUSB{chip}"
        want = [6, 0] if chip == PULLED_CHIP else [0]
        # The fresh device may be served under another name when the old tty
        # was still held; it is its chip's block either way.
        got = by_port.get(tty, [])
        if chip == PULLED_CHIP and got == [6]:
            got += [c for port, codes in by_port.items() if port not in
                    {f"/dev/ttyUSB{n}" for n in range(STATION_CHIPS)} for c in codes]
        checks.expect(s, got == want, f"{tty}: records with results {got}, not {want}")
    # Every chip's device as it is now (the pulled chip's: the fresh one) committed its image whole.
    for chip in range(STATION_CHIPS):
        devices = s.devices(s.serving[chip][1])
        checks.expect(s, devices and devices[0].get("commits") == "1" and devices[0].get("flash") == "matches",
                      f"chip {chip}'s device holds {devices}")
    pulled_first = s.devices(os.path.join(s.dir, f"status{PULLED_CHIP}"))
    checks.expect(s, pulled_first and pulled_first[0].get("commits") == "0",
                  f"the device cut off at 30 % was committed: {pulled_first}")


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(argv[1])
    wanted = argv[2:] or ["update", "bridge", "replug", "quick-replug", "dialout", "station", "slots"]
    if not shutil.which("qemu-system-x86_64"):
        skip("qemu-system-x86_64 is not installed (scripts/setup vm)")
    kernel, module_dir = kernel_and_modules()
    if not kernel or not os.path.isdir(module_dir):
        skip("no Debian kernel image in /boot (scripts/setup vm)")
    if not os.access(kernel, os.R_OK):
        skip(f"{kernel} is not readable by this user")
    if not os.path.exists("/bin/busybox") or "statically linked" not in subprocess.run(
            ["file", "-L", "/bin/busybox"], capture_output=True, text=True).stdout:
        skip("no static busybox (scripts/setup vm)")
    devices = {"update": "update", "bridge": "bridge", "replug": "update", "quick-replug": "update",
               "dialout": "update", "station": "update", "slots": "update"}
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="kestan-vm-") as work:
        initramfs = make_initramfs(work, f"{build}/front/cli/kestan-cli", module_dir)
        for name in wanted:
            s = run_scenario(name, devices[name], build, work, kernel, initramfs, checks)
            if checks.failures and os.environ.get("KESTAN_VM_KEEP"):
                shutil.copytree(s.dir, f"/tmp/kestan-vm-{name}", dirs_exist_ok=True,
                                ignore=shutil.ignore_patterns("monitor"))
    print(f"vm: {len(wanted)} scenarios, {checks.failures} failures")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
