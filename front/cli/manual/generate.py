#!/usr/bin/env python3
"""Generates a program's manual page, bash completion and --help text from one source.

    generate.py REFERENCE [--version V] --man OUT.1 --completion OUT.bash
    generate.py REFERENCE --help-source OUT.inc
    generate.py REFERENCE --check-help PATH/TO/PROGRAM

--help-source writes the option summaries and the notes of --help as C++
constants, for the program to print. --check-help compares the options of the
reference with those that the program's --help prints, and its exit codes
with the reference's, so they cannot drift apart unnoticed. "@VERSION@" in
the header takes the value of --version.
"""

import argparse
import re
import subprocess
import sys


class Option:
    def __init__(self, spelling):
        self.spelling = spelling            # "--port PATH", "--simulate[=SCENARIO]"
        self.name = re.match(r"-[-\w]+", spelling).group(0)
        self.values = []                     # words the value may be
        self.takes_file = False
        self.takes_dir = False
        self.text = []
        self.help = []                       # its summary lines in --help


def parse(path):
    header, sections, order = {}, {}, []
    current = None
    with open(path, encoding="utf-8") as source:
        for number, raw in enumerate(source, 1):
            line = raw.rstrip("\n")
            if line.startswith("#"):
                continue
            if line.startswith("== "):
                current = line[3:].strip()
                sections[current] = []
                order.append(current)
            elif current is None:
                if line.strip():
                    key, sep, value = line.partition(":")
                    if not sep:
                        sys.exit(f"{path}:{number}: expected 'key: value' before the first section")
                    header[key.strip()] = value.strip()
            else:
                sections[current].append(line)
    return header, sections, order


def parse_options(lines):
    options = []
    for line in lines:
        if line.startswith("-"):
            options.append(Option(line.strip()))
        elif line.strip() and options:
            text = line.strip()
            if text.startswith("values:"):
                options[-1].values = text[len("values:"):].split()
            elif text == "value: file":
                options[-1].takes_file = True
            elif text == "value: dir":
                options[-1].takes_dir = True
            elif text.startswith("help:"):
                options[-1].help.append(text[len("help:"):].strip())
            else:
                options[-1].text.append(text)
    return options


def paragraphs(lines):
    block = []
    for line in lines + [""]:
        if line.strip():
            block.append(line.strip())
        elif block:
            yield " ".join(block)
            block = []


def roff(text):
    """Escapes text for troff: backslashes, minus signs, a leading dot or quote."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text[:1] in (".", "'"):
        text = "\\&" + text
    return text


def man_page(header, sections, order):
    out = [
        f'.TH {header["name"].upper()} {header["section"]} "{header["date"]}" '
        f'"{header["source"]}" "{header["manual"]}"',
        ".SH NAME",
        f'{roff(header["name"])} \\- {roff(header["summary"])}',
        ".SH SYNOPSIS",
        f'.B {roff(header["name"])}',
        roff(header["synopsis"].split(" ", 1)[1]),
    ]
    for title in order:
        if title == "HELP":
            continue  # --help's own notes: DESCRIPTION says it at length
        lines = sections[title]
        out.append(f".SH {title}")
        if title == "OPTIONS":
            for option in parse_options(lines):
                name, _, rest = option.spelling.partition(" ")
                argument = re.match(r"(--?[\w-]+)(.*)", name)
                out.append(".TP")
                line = f"\\fB{roff(argument.group(1))}\\fR{roff(argument.group(2))}"
                if rest:
                    line += f" \\fI{roff(rest)}\\fR"
                out.append(line)
                out.append(roff(" ".join(option.text)))
        elif title == "EXIT STATUS":
            for line in lines:
                if line.strip():
                    code, meaning = line.split(None, 1)
                    out += [".TP", f".B {code}", roff(meaning)]
        elif title == "ROWS":
            out.append("The rows of the log, as they are shown, and what each tells:")
            for line in lines:
                if line.strip():
                    row, sep, meaning = line.partition("  --  ")
                    if not sep:
                        sys.exit(f"ROWS: no '  --  ' in: {line}")
                    out += [".TP", f'.B "{roff(row)}"', roff(meaning)]
        elif title in ("FILES", "EXAMPLES"):
            for line in lines:
                if line.strip() and not line.startswith(" "):
                    out += [".TP", f".B {roff(line.strip())}"]
                elif line.strip():
                    out.append(roff(line.strip()))
        else:
            first = True
            for paragraph in paragraphs(lines):
                if not first:
                    out.append(".PP")
                out.append(roff(paragraph))
                first = False
    return "\n".join(out) + "\n"


def completion(header, sections):
    program = header["name"]
    function = "_" + program.replace("-", "_")
    options = parse_options(sections["OPTIONS"])
    words = [option.name for option in options]
    # bash splits "--simulate=bri" at the "=": the value is then its own word,
    # after "--simulate" and "=".
    valued = [f'        {o.name}) COMPREPLY=($(compgen -W "{" ".join(o.values)}" -- "$cur")); return ;;'
              for o in options if o.values]
    files = [f'        {o.name}) COMPREPLY=($(compgen -f -- "$cur")); return ;;' for o in options if o.takes_file]
    files += [f'        {o.name}) COMPREPLY=($(compgen -d -- "$cur")); return ;;' for o in options if o.takes_dir]
    lines = [
        f"# bash completion for {program}; generated from its reference, do not edit",
        f"{function}()",
        "{",
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}",
        '    if [ "$cur" = "=" ]; then',
        '        cur=""',
        '    elif [ "$prev" = "=" ] && [ "$COMP_CWORD" -ge 2 ]; then',
        "        prev=${COMP_WORDS[COMP_CWORD-2]}",
        "    else",
        '        case "$prev" in',
        *files,
        "        esac",
        f'        COMPREPLY=($(compgen -W "{" ".join(words)}" -- "$cur"))',
        "        return",
        "    fi",
        '    case "$prev" in',
        *valued,
        "    esac",
        "    COMPREPLY=()",
        "}",
        f"complete -F {function} {program}",
    ]
    return "\n".join(lines) + "\n"


def cpp_string(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return '"' + escaped + '"'


def help_source(header, sections):
    """The --help text's parts as C++ constants."""
    out = [f"// --help of {header['name']}, generated from its reference by generate.py; do not edit.",
           "// Included in the middle of a source file that defines HelpOption.", ""]
    out.append("inline constexpr HelpOption kHelpOptions[] = {")
    for option in parse_options(sections["OPTIONS"]):
        if not option.help:
            sys.exit(f"OPTIONS: {option.spelling} has no help: line")
        out.append(f"    {{{cpp_string(option.spelling)}, {cpp_string(chr(10).join(option.help))}}},")
    out.append("};")
    notes = "\n".join(line for line in sections.get("HELP", []) if line.strip())
    out.append(f"inline constexpr char kHelpNotes[] = {cpp_string(notes + chr(10) if notes else '')};")
    summary = header["summary"]
    out.append(f"inline constexpr char kHelpSummary[] = {cpp_string(summary[:1].upper() + summary[1:])};")
    out.append(f"inline constexpr char kHelpSynopsis[] = {cpp_string(header['synopsis'])};")
    return "\n".join(out) + "\n"


def check_help(sections, program):
    documented = {option.name for option in parse_options(sections["OPTIONS"])}
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True, timeout=30, check=True).stdout
    offered = set(re.findall(r"^\s+(--[\w-]*)", help_text, re.M))
    problems = []
    if offered - documented:
        problems.append("--help offers " + ", ".join(sorted(offered - documented)) + " which the reference lacks")
    if documented - offered:
        problems.append("the reference has " + ", ".join(sorted(documented - offered)) + " which --help lacks")
    # The exit codes, word for word: --help prints them from the program's
    # one table of them.
    documented_exits = [tuple(line.split(None, 1)) for line in sections["EXIT STATUS"] if line.strip()]
    status_part = help_text.split("Exit status:", 1)[1] if "Exit status:" in help_text else ""
    offered_exits = [(m.group(1), m.group(2).strip()) for m in re.finditer(r"^\s+(\d+)\s+(.*)$", status_part, re.M)]
    if documented_exits != offered_exits:
        problems.append(f"the exit codes differ: reference {documented_exits}, --help {offered_exits}")
    for problem in problems:
        print(f"generate.py: {problem}", file=sys.stderr)
    return 1 if problems else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("reference")
    parser.add_argument("--man")
    parser.add_argument("--completion")
    parser.add_argument("--help-source")
    parser.add_argument("--check-help")
    parser.add_argument("--version", default="")
    args = parser.parse_args()
    header, sections, order = parse(args.reference)
    header = {key: value.replace("@VERSION@", args.version) for key, value in header.items()}
    if args.check_help:
        return check_help(sections, args.check_help)
    if args.man:
        with open(args.man, "w", encoding="utf-8") as out:
            out.write(man_page(header, sections, order))
    if args.completion:
        with open(args.completion, "w", encoding="utf-8") as out:
            out.write(completion(header, sections))
    if args.help_source:
        with open(args.help_source, "w", encoding="utf-8") as out:
            out.write(help_source(header, sections))
    return 0


if __name__ == "__main__":
    sys.exit(main())
