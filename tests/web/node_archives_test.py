#!/usr/bin/env python3
"""Data sets from a file, as the web page checks them, under Node: the core
compiled to WebAssembly with a test key built in (kestan-web-sim), Node's
WebCrypto, and archives made with the real tar and openssl.

    node_archives_test.py KESTAN_CLI KESTAN_DATASET KESTAN_DATASET_GEN WEB_SIM_JS TEST_KEYS_DIR

TEST_KEYS_DIR holds the web build's test key: signing-key.pem (private) and
trusted/web-test.pem, the key built into kestan-web-sim.

- A good signed archive (`tar -cf set.tar -C FOLDER .`, as docs/data-set.md
  says) is accepted and a simulated device is updated with it in real time:
  the same rows and result as `kestan-cli --dataset FOLDER --simulate=update
  --once` on the folder, with the archive's own catalogue entry shown.
- A table of tampered archives: each refused with its cause, in the words
  `kestan-dataset verify` uses for the same folder (or archive), and with no
  request reaching the simulated device; and a good one where there is no
  WebCrypto (Node without its global crypto, as a page not served over HTTPS).

Without Node or the WebAssembly build it skips with one line and exits 77.
"""

import hashlib
import os
import re
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from archive_fixture import RENAMED_ROW, SET_NAME, SET_VERSION, Fixture, flip_bit, must, run

SKIP = 77
RUN_LIMIT_S = 120       # one device in real time takes about 15 s

# Each case: its name, how its archive is made, the cause the page reports,
# and whether kestan-dataset verify is asked about the folder (the archive's
# line has the archive's name in the folder's place) or about the archive.
def make_cases(fx):
    def tampered(name, change):
        folder = fx.copy(name)
        change(folder)
        return folder, fx.archive(folder)

    def image_bit(folder):
        flip_bit(os.path.join(folder, "KX40_CZ.img"), 1000)

    def catalogue_bit(folder):
        flip_bit(os.path.join(folder, "catalogue.txt"), 40)

    def manifest_bit(folder):
        with open(os.path.join(folder, "manifest"), "rb") as f:
            at = f.read().index(b"KX factory set")
        flip_bit(os.path.join(folder, "manifest"), at)  # 'K' becomes 'J'

    def no_signature(folder):
        os.remove(os.path.join(folder, "manifest.sig"))

    def other_key(folder):
        fx.sign(folder, fx.other_key)

    def listed_missing(folder):
        os.remove(os.path.join(folder, "KX40_FR.img"))

    def not_listed(folder):
        manifest = os.path.join(folder, "manifest")
        with open(manifest) as f:
            lines = [line for line in f if not line.rstrip("\n").endswith(" LT5_CZ.img")]
        with open(manifest, "w") as f:
            f.writelines(lines)
        must(["openssl", "dgst", "-sha256", "-sign", fx.signing_key, "-out", os.path.join(folder, "manifest.sig"),
              manifest])

    def broken_layout(folder):
        # Signed as it is (kestan-dataset makes no manifest for a broken set):
        # the manifest's line for the image rewritten, and signed with openssl.
        image = os.path.join(folder, "KZ_EN.img")
        with open(image, "r+b") as f:
            f.truncate(os.path.getsize(image) - 2)  # its End record gone
        with open(image, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        manifest = os.path.join(folder, "manifest")
        with open(manifest) as f:
            lines = [f"file {digest} {os.path.getsize(image)} KZ_EN.img\n" if line.endswith(" KZ_EN.img\n") else line
                     for line in f]
        with open(manifest, "w") as f:
            f.writelines(lines)
        must(["openssl", "dgst", "-sha256", "-sign", fx.signing_key, "-out", os.path.join(folder, "manifest.sig"),
              manifest])

    def unsigned(folder):
        os.remove(os.path.join(folder, "manifest"))
        os.remove(os.path.join(folder, "manifest.sig"))

    cases = [
        ("one bit flipped in an image", tampered("image-bit", image_bit), "file differs", "folder"),
        ("one bit flipped in the catalogue", tampered("catalogue-bit", catalogue_bit), "file differs", "folder"),
        ("one bit flipped in the manifest", tampered("manifest-bit", manifest_bit), "bad signature", "folder"),
        ("the signature removed", tampered("no-signature", no_signature), "no signature", "folder"),
        ("signed by a key that is not trusted", tampered("other-key", other_key), "untrusted signer", "folder"),
        ("a file listed but missing", tampered("listed-missing", listed_missing), "file missing", "folder"),
        ("a catalogue file not listed", tampered("not-listed", not_listed), "file not listed", "folder"),
        ("a broken layout", tampered("broken-layout", broken_layout), "set fault", "folder"),
        ("no manifest at all", tampered("unsigned", unsigned), "no signature", "folder"),
    ]
    good_tar = fx.archive(fx.good)
    with open(good_tar, "rb") as f:
        good_bytes = f.read()

    def raw(name, data):
        path = os.path.join(fx.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return None, path

    nested = os.path.join(fx.work, "nested.tar")
    must(["tar", "-cf", nested, "-C", fx.work, "good"])
    cases += [
        ("a malformed archive: cut short", raw("cut.tar", good_bytes[:len(good_bytes) // 2]), "unreadable", "archive"),
        ("a malformed archive: the folder inside it", (None, nested), "unreadable", "archive"),
        ("a malformed archive: no tar at all", raw("noise.tar", bytes(range(256)) * 8), "unreadable", "archive"),
    ]
    return cases


REFUSAL = re.compile(r"^kestan-web-sim: (.*) \[([a-z ]+), (\d+) passes\]$")


def check_refused(fx, web_sim, node, case):
    name, (folder, archive), cause, asked = case
    problems = []
    code, _, err = run([node, web_sim, "update", "--virtual-clock", "--archive", archive])
    lines = err.strip().splitlines()
    match = REFUSAL.match(lines[0]) if lines else None
    if code != 2 or match is None:
        return [f"not refused: exit {code}, said {err.strip()!r}"]
    line, said_cause, passes = match.group(1), match.group(2), int(match.group(3))
    if said_cause != cause:
        problems.append(f"the cause is {said_cause!r}, not {cause!r}: {line}")
    if lines[-1] != "device: requests=0 commits=0":
        problems.append(f"the device was reached: {lines[-1]}")
    if passes > 4:
        problems.append(f"{passes} passes of WebCrypto's answers")
    verify_code, expected = fx.page_line(folder if asked == "folder" else None, archive)
    if verify_code not in (2, 3):
        problems.append(f"kestan-dataset verify did not refuse it either ({verify_code})")
    if line != expected:
        problems.append(f"the page says {line!r}\n        kestan-dataset verify says {expected!r}")
    return problems


ROW_DEVICE = re.compile(r"^device: requests=(\d+) commits=(\d+)$")


def check_accepted(fx, cli, web_sim, node):
    archive = fx.archive(fx.good)
    with ThreadPoolExecutor(max_workers=2) as pool:
        native = pool.submit(run, [cli, "--dataset", fx.good, "--simulate=update", "--once"], RUN_LIMIT_S)
        web = pool.submit(run, [node, web_sim, "update", "--archive", archive], RUN_LIMIT_S)
        native_code, native_out, native_err = native.result()
        web_code, web_out, web_err = web.result()
    problems = []
    native_rows, web_rows = native_out.splitlines(), web_out.splitlines()
    if native_code is None or web_code is None:
        return [f"kestan-cli: {native_err}; WebAssembly: {web_err}"]
    if web_rows != native_rows:
        for n in range(max(len(web_rows), len(native_rows))):
            a = native_rows[n] if n < len(native_rows) else "(none)"
            b = web_rows[n] if n < len(web_rows) else "(none)"
            if a != b:
                problems.append(f"row {n + 1}: kestan-cli {a!r}, WebAssembly {b!r}")
                break
    if web_code != native_code or web_code != 0:
        problems.append(f"result: kestan-cli exits {native_code}, WebAssembly {web_code}: {web_err.strip()}")
    if RENAMED_ROW not in web_rows:
        problems.append(f"the archive's entry {RENAMED_ROW!r} is not among the rows: the built-in set was used")
    info = fx.info(fx.good)
    digest, signer = info["digest"], info["signed by"].split(" ")[0]
    said = web_err.strip().splitlines()
    expected = (f"kestan-web-sim: data set {os.path.basename(archive)}: {SET_NAME} {SET_VERSION}, digest {digest}, "
                f"signed by {signer} (web-test.pem), 64 images")
    if not said or not said[0].startswith(expected):
        problems.append(f"the set's name, digest and signer: {said[:1]}, not {expected!r}")
    device = ROW_DEVICE.match(said[-1]) if said else None
    if device is None or int(device.group(1)) == 0 or device.group(2) != "1":
        problems.append(f"the device did not take the update: {said[-1:]}")
    return problems


def check_without_webcrypto(fx, web_sim, node):
    """A browser that gives the page no WebCrypto (not HTTPS, not localhost):
    no set can be checked, so none is used, and the page says why."""
    archive = fx.archive(fx.good)
    code, _, err = run([node, "--no-experimental-global-webcrypto", web_sim, "update", "--virtual-clock", "--archive",
                        archive])
    lines = err.strip().splitlines()
    problems = []
    if code != 2 or not lines or "no WebCrypto (crypto.subtle)" not in lines[0]:
        problems.append(f"not refused for the missing WebCrypto: exit {code}, said {err.strip()!r}")
    if not lines or lines[-1] != "device: requests=0 commits=0":
        problems.append(f"the device was reached: {lines[-1:]}")
    return problems


def main():
    if len(sys.argv) != 6:
        print("usage: node_archives_test.py KESTAN_CLI KESTAN_DATASET KESTAN_DATASET_GEN WEB_SIM_JS TEST_KEYS_DIR",
              file=sys.stderr)
        return 2
    cli, tool, gen, web_sim, keys = sys.argv[1:]
    node = shutil.which("node")
    if node is None:
        print("web.node_archives: skipped: node is not installed (scripts/setup web)")
        return SKIP
    if not os.path.exists(web_sim):
        print(f"web.node_archives: skipped: {web_sim} is not built here (no emcc: scripts/setup web; or "
              "KESTAN_WEB_PAGE=OFF, as in the sanitizer presets)")
        return SKIP
    for program in ("tar", "openssl"):
        if shutil.which(program) is None:
            print(f"web.node_archives: skipped: {program} is not installed")
            return SKIP

    work = tempfile.mkdtemp(prefix="kestan-archives-")
    results = []
    try:
        fx = Fixture(work, tool, gen, keys)
        results.append(("a good signed archive: accepted, and a device updated with it",
                        check_accepted(fx, cli, web_sim, node)))
        for case in make_cases(fx):
            results.append((f"refused: {case[0]}", check_refused(fx, web_sim, node, case)))
        results.append(("refused: a good archive where the browser gives no WebCrypto",
                        check_without_webcrypto(fx, web_sim, node)))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    failed = 0
    for name, problems in results:
        if problems:
            failed += 1
            print(f"FAIL: {name}")
            for problem in problems:
                print(f"    {problem}")
        else:
            print(f"ok: {name}")
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
