#!/usr/bin/env python3
"""The embedding step against the damage a data set most often suffers: each
broken copy of the demo set must be refused, naming the file, the record (or
catalogue line) and the byte offset, and nothing may be written.

usage: broken_sets_check.py GENERATOR EMBEDDER WORKDIR
"""
import pathlib
import shutil
import subprocess
import sys

gen, embed, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])

# Slot 0's image: a 16-byte header, then records of 172 bytes (170-byte frames),
# 207 of them before the two-byte End record at byte 35620.
IMAGE = "KX40_EN.img"
RECORD = 172
HEADER = 16


def record_offset(index):
    return HEADER + RECORD * index


def truncate(data):
    return data[:35000]


def drop_end(data):
    return data[:-2]


def oversize_last_frame(data):
    # The Commit record's length grows to 0xFAA bytes, past the end of the file.
    data = bytearray(data)
    data[record_offset(206)] |= 0xF0
    return bytes(data)


CASES = [
    ("truncated image", IMAGE, truncate, f"set/{IMAGE}: record 204, byte {record_offset(203)}:"),
    ("stream without an End record", IMAGE, drop_end, f"set/{IMAGE}: record 208, byte {record_offset(207)}:"),
    ("oversized frame length", IMAGE, oversize_last_frame, f"set/{IMAGE}: record 207, byte {record_offset(206)}:"),
    ("bad catalogue line", "catalogue.txt",
     lambda text: text.replace(b"\t1203\tKX40_EN.img", b"\t12G3\tKX40_EN.img", 1), "set/catalogue.txt: line "),
]

shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
subprocess.run([gen, str(work / "demo")], check=True)

passed = failed = 0
for name, target, damage, expected in CASES:
    case = work / "case"
    shutil.rmtree(case, ignore_errors=True)
    shutil.copytree(work / "demo", case / "set")
    path = case / "set" / target
    before = path.read_bytes()
    path.write_bytes(damage(before))
    assert path.read_bytes() != before, f"{name}: the damage changed nothing"
    out = case / "out.cpp"
    result = subprocess.run([embed, str(case / "set"), str(out)], capture_output=True, text=True, cwd=case)
    where = result.stderr
    if result.returncode != 0 and not out.exists() and expected in where:
        passed += 1
    else:
        failed += 1
        print(f"FAIL {name}: exit {result.returncode}, expected '{expected}' in:\n{where}")

shutil.rmtree(work, ignore_errors=True)
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
