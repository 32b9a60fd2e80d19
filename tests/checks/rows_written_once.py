#!/usr/bin/env python3
"""A row's text appears in the code only where it is written.

The rows of the status log are text for people; programs read the core's
typed events (events/core_events.h). So the text of every row (and of the
question) that the core writes is found in the code of the one file that
writes it (a header may declare it for the checks that read the log as a user
would) and nowhere else: a program that recognised a row by its text would
break silently the day the wording changed.

    rows_written_once.py REPOSITORY

Tests that check the rows as users see them are the exception: tests/ is not
searched. Documents (*.md, the manuals' references, the web page's own
text) describe the rows to people and are not code.
"""
import pathlib
import re
import sys

CORE = ["shell", "clock", "data", "events", "link", "protocol", "update", "control"]
CODE_SUFFIXES = {".cpp", ".h", ".js", ".py", ".sh"}
NOT_SEARCHED = {"tests", "build", ".git", "node_modules"}
# A named text of the core that a person reads: a row, a row's format or
# prompt, the question.
TEXT_CONSTANT = re.compile(r'constexpr char (k\w*(?:Row|Prompt|Format|Text|Title))\[\] = "((?:[^"\\]|\\.)*)";')
SPECIFIER = re.compile(r"%[-+ #0-9.]*[a-zA-Z%]|\\[rnt]")
# Shorter fixed parts (" (%c)", "%s") say nothing of a row.
SHORTEST_PART = 6


def recognisable(text):
    """The longest fixed part of a text or format: what a reader would match."""
    parts = [p.strip() for p in SPECIFIER.split(text)]
    return max(parts, key=len) if parts else ""


def main(argv):
    root = pathlib.Path(argv[1])
    written = {}  # fixed part -> the files that name it
    for layer in CORE:
        for path in sorted((root / layer).glob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            for name, text in TEXT_CONSTANT.findall(path.read_text(encoding="utf-8")):
                part = recognisable(text)
                if len(part) >= SHORTEST_PART:
                    written.setdefault(part, set()).add(path.relative_to(root).as_posix())
    if len(written) < 20:
        print(f"rows_written_once: only {len(written)} row texts found in the core; the pattern has drifted")
        return 1
    # A text written (or declared) by one module only: its .cpp and its .h.
    problems = []
    for part, files in written.items():
        modules = {f.rsplit(".", 1)[0] for f in files}
        if len(modules) > 1:
            problems.append(f"'{part}' is declared in {sorted(files)}")
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root)
        if path.suffix not in CODE_SUFFIXES or not path.is_file() or NOT_SEARCHED & set(relative.parts):
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for part, files in written.items():
            if relative.as_posix() in files:
                continue
            for number, line in enumerate(text.splitlines(), 1):
                if part in line:
                    problems.append(f"{relative}:{number}: '{part}' is a row's text, written in {sorted(files)[0]}")
    for problem in problems:
        print("rows_written_once:", problem)
    print(f"rows_written_once: {len(written)} row texts, {len(problems)} found elsewhere")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
