#!/usr/bin/env python3
"""The README says what the program does: its table of exit codes is the one
that kestan-cli --help prints, code for code and word for word, and every
version it names (the package's file names) is the project's one version.

    readme_matches_program.py README.md PATH/TO/kestan-cli VERSION
"""
import re
import subprocess
import sys


def readme_exit_codes(text):
    section = text.split("### Exit codes", 1)[1]
    table = section.split("\n\n", 2)[1]  # the table after the section's first blank line
    codes = []
    for line in table.splitlines():
        match = re.match(r"^\|\s*(\d+)\s*\|\s*(.*?)\s*\|$", line)
        if match:
            codes.append((match.group(1), match.group(2)))
    return codes


def help_exit_codes(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30, check=True).stdout
    status = text.split("Exit status:", 1)[1]
    return [(m.group(1), m.group(2).strip()) for m in re.finditer(r"^\s+(\d+)\s+(.*)$", status, re.M)]


def main(argv):
    readme_path, program, version = argv[1:4]
    text = open(readme_path, encoding="utf-8").read()
    problems = []
    readme, offered = readme_exit_codes(text), help_exit_codes(program)
    if not offered:
        problems.append("--help lists no exit codes")
    if readme != offered:
        for code in sorted(set(readme) ^ set(offered)):
            where = "README only" if code in readme else "--help only"
            problems.append(f"exit code {code[0]} ({where}): {code[1]}")
        if set(readme) == set(offered):
            problems.append("the README lists the exit codes in another order than --help")
    for named in sorted(set(re.findall(r"kestan[_-](\d+(?:\.\d+)+)[_-]", text))):
        if named != version:
            problems.append(f"the README names version {named}, the project's is {version}")
    for problem in problems:
        print("readme_matches_program:", problem)
    print(f"readme_matches_program: {len(readme)} exit codes, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
