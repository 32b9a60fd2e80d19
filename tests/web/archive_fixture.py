"""Signed data-set archives for the web page's tests (node_archives_test.py,
browser_test.py), made as a factory makes them: the demo set from
kestan_dataset_gen, its manifest and signature by kestan-dataset with the web
build's test key, and `tar -cf set.tar -C FOLDER .` as docs/data-set.md says.
The set's slots 0 and 1 are renamed, so that the rows show which set a device got.
"""

import os
import shutil
import subprocess

CHECK_LIMIT_S = 60
SET_NAME = "KX factory set"
SET_VERSION = "2025.06"
# The archive's set differs from the built-in one where the rows show it:
# the images of the first two devices that kestan-ptydevice serves are
# renamed, with another display version.
RENAMED = [("0\tKX40_EN\t1203\t", "0\tKX40_EN_FACTORY\t1303\t"),
           ("1\tKX40_CZ\t1203\t", "1\tKX40_CZ_FACTORY\t1303\t")]
RENAMED_ROW = "KX40_EN_FACTORY ver. 03.13"
RENAMED_SECOND_ROW = "KX40_CZ_FACTORY ver. 03.13"


def run(command, limit=CHECK_LIMIT_S, cwd=None):
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=limit,
                              cwd=cwd)
    except subprocess.TimeoutExpired:
        return None, "", f"did not end within {limit} s"
    return done.returncode, done.stdout, done.stderr


def must(command, cwd=None):
    code, out, err = run(command, cwd=cwd)
    if code != 0:
        raise RuntimeError(f"{' '.join(command)} failed ({code}): {err.strip()}")
    return out


def flip_bit(path, offset):
    with open(path, "r+b") as f:
        f.seek(offset)
        byte = f.read(1)[0]
        f.seek(offset)
        f.write(bytes([byte ^ 0x01]))


class Fixture:
    def __init__(self, work, tool, gen, keys):
        self.work, self.tool, self.gen = work, tool, gen
        self.signing_key = os.path.join(keys, "signing-key.pem")
        self.trusted = os.path.join(keys, "trusted")
        self.good = os.path.join(work, "good")
        must([gen, self.good])
        catalogue = os.path.join(self.good, "catalogue.txt")
        with open(catalogue) as f:
            text = f.read()
        for before, after in RENAMED:
            assert before in text, f"the demo set has no line {before!r}"
            text = text.replace(before, after)
        with open(catalogue, "w") as f:
            f.write(text)
        self.sign(self.good)
        self.other_key = os.path.join(work, "other-key.pem")
        must(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
              self.other_key])

    def sign(self, folder, key=None):
        must([self.tool, "manifest", "--set-name", SET_NAME, "--set-version", SET_VERSION, folder])
        must([self.tool, "sign", "--key", key or self.signing_key, folder])

    def copy(self, name):
        folder = os.path.join(self.work, name)
        shutil.copytree(self.good, folder)
        return folder

    def archive(self, folder):
        """The archive as docs/data-set.md makes it."""
        path = folder + ".tar"
        must(["tar", "-cf", path, "-C", folder, "."])
        return path

    def verify_line(self, place):
        """What kestan-dataset verify says of a folder or archive, trusting the test key alone."""
        code, out, err = run([self.tool, "verify", "--trusted-keys-dir", self.trusted, place])
        lines = err.strip().splitlines()
        return code, lines[-1][len("kestan-dataset: "):] if lines else ""

    def page_line(self, folder, archive):
        """The line the page must say of `archive`: kestan-dataset verify's on
        the folder it was made of (or on the archive itself, when `folder` is
        None), with the archive's file name where the folder's path is and
        the key's file name where its path is. Also verify's exit code."""
        code, line = self.verify_line(folder or archive)
        if folder is not None and line.startswith(folder):
            line = archive + line[len(folder):]
        line = line.replace(os.path.join(self.trusted, "web-test.pem"), "web-test.pem")
        return code, line.replace(archive, os.path.basename(archive), 1)

    def info(self, folder):
        """Name, digest and signer as kestan-dataset verify prints them."""
        _, out, _ = run([self.tool, "verify", "--trusted-keys-dir", self.trusted, folder])
        fields = {}
        for line in out.splitlines():
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
        return fields
