#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into tests/fuzz/corpus/<target>/.

Each seed is a short script in the input format that the target's source and
fuzz_line.h describe, chosen so that fuzzing starts from runs that reach the
interesting ends: an accepted response, a learned echo setting, a found
device, a sound data set. Run it again after a change of the input format.
"""
import io
import pathlib
import struct
import tarfile

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"

LAST = 0x04
RAW, ECHO, RESPONSE, CONNECT = 0, 1, 2, 3
REQUEST_LEAD = 0x35
NO_FAULTS = bytes(3)


def piece(kind, gap, body, last=False):
    assert 0 <= gap < 8 * 256, "a gap takes 3 bits of 256 ms and a byte"
    op = kind | (LAST if last else 0) | ((gap // 256) << 4)
    return bytes([op, gap % 256]) + bytes(body)


def raw(data, gap=0, last=False):
    return piece(RAW, gap, bytes([len(data)]) + bytes(data), last)


def echo(gap=2, mutation=0, last=False):
    return piece(ECHO, gap, [mutation], last)


def response(payload, gap=10, key=0, spoil=0, last=True):
    return piece(RESPONSE, gap, bytes([key, len(payload)]) + bytes(payload) + bytes([spoil]), last)


def connect(gap=1, repeats=1, last=True):
    return piece(CONNECT, gap, [repeats - 1], last)


def silent():
    """A turn in which nothing arrives."""
    return raw(b"", last=True)


def identity_payload(hw, boot, sw, first, second):
    return b"R1" + struct.pack("<xHxHxHxHxH", hw, boot, sw, first, second) + b"\x00\x00\x00"


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def transaction_request(length, key, body=b""):
    return struct.pack(">H", length - 1) + bytes([key, len(body)]) + body


def transaction_seeds():
    request = transaction_request(40, 0x49)
    answered = echo(last=False) + response(b"R8" + bytes(6))
    seeds = {
        "echo-then-answer": bytes([0x00]) + NO_FAULTS + request + silent() + answered,
        "no-echo-awaited": bytes([0x01]) + NO_FAULTS + request + silent() + response(b"R1" + bytes(17)),
        "slow-split-answer": bytes([0x02]) + NO_FAULTS + request + silent() + echo(last=False)
        + raw(b"\x00\xad", gap=5) + response(b"R8", gap=200, last=True),
        "stale-noise-and-wrap": bytes([0x08]) + NO_FAULTS + request + raw(b"\xad\x49\x02junk", last=True)
        + raw(b"\x35\x00", gap=1) + echo(gap=1, last=False) + response(b"R5", gap=3),
        "two-answers-twice": bytes([0x04]) + NO_FAULTS + request + silent() + echo(last=False)
        + response(b"R8", last=False) + response(b"R8", gap=0, last=True) + echo(last=False) + response(b"R6"),
        "wrong-key-then-late": bytes([0x01]) + NO_FAULTS + request + silent() + response(b"R8", key=0x4A, last=False)
        + response(b"R8", gap=150),
        "spoiled-frames": bytes([0x01]) + NO_FAULTS + request + silent() + response(b"R8", spoil=1, last=False)
        + response(b"R8", spoil=2, last=False) + response(b"R8", spoil=3),
        "flaky-adapter": bytes([0x00, 0x32, 0x13, 0x00]) + request + silent() + answered,
        "echo-missing": bytes([0x00]) + NO_FAULTS + request + silent() + response(b"R8", gap=20),
        "echo-corrupt-then-whole": bytes([0x00]) + NO_FAULTS + request + silent() + echo(mutation=0x11, last=False)
        + echo(gap=1, last=False) + response(b"R8"),
        "write-fails": bytes([0x01, 0x01, 0x00, 0x00]) + request + silent() + response(b"R8"),
        "one-byte-request": bytes([0x00]) + NO_FAULTS + struct.pack(">H", 0) + bytes([0x00, 0x00]) + silent()
        + raw(b"\x35", gap=1) + response(b"R8", key=0),
    }
    for name, data in seeds.items():
        write("transaction", name, data)


def identity_seeds():
    usual = bytes([0, 0x49])  # shape 0, key 0x49
    bridge = bytes([0, 0x42])
    reply = identity_payload(0x0612, 0x0203, 0x0300, 1234, 56)
    seeds = {
        # Answers the first attempt, echo awaited; the bridge answers too.
        "answers-at-once": bytes([0]) + NO_FAULTS + usual + bridge + echo(last=False) + response(reply)
        + echo(last=False) + response(b"R2"),
        # No echo on this line: the first attempt fails, the second answers.
        "learns-no-echo": bytes([1]) + NO_FAULTS + usual + bridge + silent() + connect() + response(reply, gap=4)
        + silent() + silent() + silent(),
        # Wrong reply code, a short reply, then the identity.
        "wrong-code-then-short": bytes([0]) + NO_FAULTS + usual + bridge + echo(last=False) + response(b"R8")
        + connect() + response(b"R1" + bytes(5)) + connect() + echo(last=False) + response(reply),
        "never-answers": bytes([2]) + NO_FAULTS + usual + bridge,
        "cut-short-records": bytes([0]) + NO_FAULTS + bytes([2, 40, 3]) + connect(),
        "records-from-input": bytes([0]) + NO_FAULTS + bytes([1, 3, 0x49, 0x07]) + bytes([1, 2, 0x42])
        + echo(last=False) + response(identity_payload(0xFFFF, 0xFFFF, 0xFFFF, 65535, 7)),
    }
    for name, data in seeds.items():
        write("identity", name, data)


def search_seeds():
    seeds = {
        "answers-every-frame": bytes([0x00]) + NO_FAULTS + silent() + connect() * 4,
        "answers-every-other": bytes([0x00]) + NO_FAULTS + silent() + (silent() + connect()) * 4,
        "four-in-one-read": bytes([0x00]) + NO_FAULTS + silent() + connect(repeats=4),
        "answer-split-across-reads": bytes([0x00]) + NO_FAULTS + silent() + raw(b"\x35\x3a\xf0\x01\x64\xac", last=False)
        + raw(b"\x3a", gap=8, last=True),
        "silent": bytes([0x00]) + NO_FAULTS,
        "adapter-gone": bytes([0x00, 0x00, 0x00, 0x05]) + silent() + connect(),
        "after-fault": bytes([0x03]) + NO_FAULTS + silent() + connect(repeats=4),
        "after-fault-silent": bytes([0x03]) + NO_FAULTS + silent() + silent(),
        "detect-three": bytes([0x51]) + NO_FAULTS + silent() + connect(gap=1, repeats=2) + raw(b"", gap=255, last=True),
        "detect-late": bytes([0x41]) + NO_FAULTS + raw(b"", gap=0, last=True)
        + piece(CONNECT, 2000, [3], last=True),
        "ping-answered": bytes([0x02]) + NO_FAULTS + raw(b"\xac\x3a\xac", last=True) + connect(gap=15),
        "ping-silent-near-wrap": bytes([0x06]) + NO_FAULTS + silent() + connect(gap=25),
    }
    for name, data in seeds.items():
        write("search", name, data)


SEPARATOR = b"----\n"


def image(records, kind=0x01, hw=0x0611, boot=0x0203, sw=0x033F):
    data = bytes([kind]) + bytes(5) + struct.pack("<HHH", hw, boot, sw) + b"\xff" * 4
    for rtype, frame in records:
        if frame is None:
            data += bytes([rtype, 0])
        else:
            data += bytes([rtype | ((len(frame) >> 8) << 4), len(frame) & 0xFF]) + frame
    return data


def frame(key, length):
    return bytes([REQUEST_LEAD, key]) + bytes((i * 7) & 0xFF for i in range(length - 2))


def dataset(catalogue, info, bridge, *images):
    return SEPARATOR.join([catalogue, info, bridge, *images])


def dataset_seeds():
    info = bytes([0x01, 40]) + frame(0x49, 40)
    bridge = bytes([0x01, 40]) + frame(0x42, 40)
    good = image([(1, frame(0x10, 30)), (5, frame(0x11, 20)), (1, frame(0x12, 170)), (2, frame(0x13, 12)),
                  (3, frame(0x14, 16)), (0, None)])
    odd = image([(7, None), (4, frame(0x20, 4095)), (0, None)], kind=0xFE, sw=0xFEED)
    seeds = {
        "sound": dataset(b"# slot name version image\n0 M1_EN 1203 m1_en.bin\n1 M1_CZ 1203 m1_cz.bin\n", info,
                         bridge, good, good),
        "shared-and-odd": dataset(b"64 Z_FR 0000 z.bin\r\n3 A_EN ffff a.bin\n7 B_EN 0102 z.bin\n", info, bridge, odd,
                                  good),
        "truncated-image": dataset(b"0 M_EN 1203 m.bin\n", info, bridge, good[:-40]),
        "no-end-record": dataset(b"0 M_EN 1203 m.bin\n", info, bridge, good[:-2]),
        "oversized-frame": dataset(b"0 M_EN 1203 m.bin\n", info, bridge, image([(0xF1, b"\x35\xff")])),
        "bad-lines": dataset(b"65 X_EN 1203 x.bin\n1 Y_EN 12 y.bin\n2 Z_EN 1203 ../z.bin\n2\tW_EN\t1203\tw.bin\n"
                             b"2 V_EN 1203 v.bin\n", bytes([0x01, 41]) + frame(0x49, 40), bytes([0x02]), good),
        "faults-of-every-kind": dataset(b"0 A_EN 1203\n1 " + b"N" * 249 + b" 1203 n.bin\n2 C\x01_EN 1203 c.bin\n"
                                        b"3 D_EN 12G3 d.bin\n4 E_EN 1203 e.bin\n5 F_EN 1203 f.bin\n6 G_EN 1203 g.bin\n",
                                        info, bridge, good[:10], good + b"\x00", image([(1, b"")] * 12 + [(0, None)])),
        "missing-files": b"0 M_EN 1203 m.bin\n5 N_EN 1203 n.bin\n",
    }
    for name, data in seeds.items():
        write("dataset", name, data)


def tar_bytes(members, fmt, folder=True):
    """A tar archive of (name, bytes) members, as tar writes one from inside a folder."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=fmt) as archive:
        if folder:
            info = tarfile.TarInfo("./")
            info.type = tarfile.DIRTYPE
            archive.addfile(info)
        for name, data in members:
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mtime = 1750000000
            archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def archive_seeds():
    info = bytes([0x01, 40]) + frame(0x49, 40)
    bridge = bytes([0x01, 40]) + frame(0x42, 40)
    good = image([(1, frame(0x10, 30)), (3, frame(0x14, 16)), (0, None)])
    members = [("./catalogue.txt", b"0 M1_EN 1203 m1_en.bin\n"), ("./device-info.rec", info),
               ("./bridge-mode.rec", bridge), ("./m1_en.bin", good)]
    seeds = {
        "gnu": tar_bytes(members, tarfile.GNU_FORMAT),
        "pax": tar_bytes(members, tarfile.PAX_FORMAT),
        "ustar": tar_bytes(members, tarfile.USTAR_FORMAT, folder=False),
        "gnu-long-name": tar_bytes(members + [("./" + "n" * 150 + ".bin", good)], tarfile.GNU_FORMAT),
        "pax-long-name": tar_bytes(members + [("./" + "p" * 150 + ".bin", good)], tarfile.PAX_FORMAT),
        "in-a-folder": tar_bytes([("set/" + name[2:], data) for name, data in members], tarfile.GNU_FORMAT, False),
        "twice": tar_bytes(members + members[:1], tarfile.GNU_FORMAT),
    }
    for name, data in seeds.items():
        write("archive", name, data)


if __name__ == "__main__":
    transaction_seeds()
    identity_seeds()
    search_seeds()
    dataset_seeds()
    archive_seeds()
