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
    shutil.copy(cli, f"{root}/usr/bin/kestan-cli")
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


class Scenario:
    def __init__(self, name, device, build, work, kernel, initramfs):
        self.name, self.device, self.build = name, device, build
        self.dir = os.path.join(work, name)
        os.makedirs(self.dir)
        self.kernel, self.initramfs = kernel, initramfs
        self.tty = os.path.join(self.dir, "tty")
        self.status = os.path.join(self.dir, "status")
        self.out = os.path.join(self.dir, "stdout")
        self.err = os.path.join(self.dir, "stderr")
        self.breaks = 0

    def start(self):
        self.server = subprocess.Popen(
            [f"{self.build}/tools/ptydevice/kestan-ptydevice", "--device", self.device, "--link", self.tty,
             "--status", self.status, "--seconds", str(BOOT_AND_RUN_LIMIT_S + 30)],
            stdout=subprocess.PIPE, text=True)
        self.server.stdout.readline()  # serving: the link is there
        for path in (self.out, self.err):
            open(path, "w").close()
        self.monitor_path = os.path.join(self.dir, "monitor")
        self.qemu = subprocess.Popen(
            ["qemu-system-x86_64", "-m", "256", "-display", "none", "-no-reboot",
             "-kernel", self.kernel, "-initrd", self.initramfs,
             "-append", f"console=ttyS0 quiet panic=-1 kestan.scenario={self.name}",
             "-serial", f"file:{self.dir}/console", "-serial", f"file:{self.out}", "-serial", f"file:{self.err}",
             "-device", "qemu-xhci,id=xhci",
             "-chardev", f"serial,id=adapter,path={self.tty}",
             "-device", "usb-serial,id=ftdi,chardev=adapter,bus=xhci.0",
             "-monitor", f"unix:{self.monitor_path},server,nowait",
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
                self.server.send_signal(signal.SIGUSR1)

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
        self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.server.kill()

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

    def devices(self):
        try:
            with open(self.status) as f:
                return [dict(re.findall(r"(\w+)=(\S+)", line)) for line in f]
        except OSError:
            return []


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


def run_scenario(name, device, build, work, kernel, initramfs, checks):
    s = Scenario(name, device, build, work, kernel, initramfs)
    s.start()
    if name == "replug":
        # Pull the adapter out mid-programming and plug it back in.
        if checks.expect(s, s.wait_for(rf"^Programming, please wait \( ?{UNPLUG_AT_PERCENT}%\)", 90),
                         "programming never reached the unplug point"):
            monitor = Monitor(s.monitor_path)
            # Plugged back in once kestan-cli let go of the old tty (it asks
            # for the adapter): the kernel then names the new one ttyUSB0
            # again, where --port looks. The new chardev needs an id of its
            # own: QEMU keeps the command line's options under the old one.
            for command in ("device_del ftdi", "chardev-remove adapter", "wait",
                            f"chardev-add serial,id=replugged,path={s.tty}",
                            "device_add usb-serial,id=ftdi,chardev=replugged,bus=xhci.0"):
                if command == "wait":
                    checks.expect(s, s.wait_for(r"^Insert USB adapter please\.", 60),
                                  "kestan-cli never asked for the adapter after the unplug")
                    continue
                reply = monitor.command_until(command)
                checks.expect(s, "rror" not in reply and "busy" not in reply, f"{command}: {reply}")
    s.finish()
    steps = s.steps()
    if name in ("update", "replug"):
        checks.updated(s, name)
    if name == "replug":
        rows = steps.get(name, (None, [], ""))[1]
        checks.expect(s, "Update error. Try again please." in rows, "the unplug did not show as an update error")
        checks.expect(s, rows.count("Update done o.k.") == 1, "not exactly one completed update")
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
    print(f"vm: {name}: {s.seconds:.1f} s, exit codes "
          + ", ".join(f"{k} {v[0]}" for k, v in steps.items()))
    return s


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    build = os.path.abspath(argv[1])
    wanted = argv[2:] or ["update", "bridge", "replug", "dialout"]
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
    devices = {"update": "update", "bridge": "bridge", "replug": "update", "dialout": "update"}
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
