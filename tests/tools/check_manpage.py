#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""check_manpage.py LCJELLY PAGE - the manual page and the tool's help agree.

Every command of "lcjelly --help" is a COMMANDS entry of the page and every
COMMANDS entry is a command; every option named by "lcjelly --help" or by
"lcjelly COMMAND --help" is named in the page, and every option the page
names is one of those. The page also formats without a groff or man warning
(what lintian checks) and has a whatis entry lexgrog can read.
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--[a-z][a-z0-9-]*[a-z0-9]|-[a-z])(?![\w-])")


def run(cmd, env=None):
    p = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=60)
    return p.returncode, p.stdout, p.stderr


def help_text(tool, *args):
    rc, out, err = run([tool, *args])
    if rc != 0 or err:
        sys.exit(f"manpage: {' '.join(['lcjelly', *args])} failed ({rc}): {err}")
    return out


def help_commands(overview):
    """The command names listed under "Commands:" in the overview."""
    m = re.search(r"^Commands:\n(.*?)\n\n", overview, re.S | re.M)
    if not m:
        sys.exit("manpage: no Commands: section in lcjelly --help")
    return {line.split()[0] for line in m.group(1).splitlines() if re.match(r"  \S", line)}


def render(page, width):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C.UTF-8",
           "MANROFFSEQ": "", "MANWIDTH": str(width)}
    rc, out, err = run(["man", "--warnings", "-E", "UTF-8", "-l", "--no-hyphenation",
                        "--no-justification", "-Tutf8", page], env)
    return rc, re.sub(r".\x08", "", out), err


def page_sections(text):
    """Section title -> body of the rendered page."""
    sections, name = {}, None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            name = line.strip()
            sections[name] = []
        elif name:
            sections[name].append(line)
    return {k: "\n".join(v) for k, v in sections.items()}


def page_commands(body):
    """The entries of COMMANDS: the first word of each line indented as a tag."""
    return {line.split()[0] for line in body.splitlines() if re.match(r"^ {7}\S", line)}


def main():
    tool, page = sys.argv[1], sys.argv[2]
    problems = []

    for width in (80, 120):
        rc, out, err = render(page, width)
        if rc != 0 or err.strip():
            problems.append(f"man --warnings at width {width}: rc {rc}\n{err}")
    rc, out, err = run(["lexgrog", page])
    if rc != 0:
        problems.append(f"lexgrog cannot read the whatis entry: {out}{err}")

    overview = help_text(tool, "--help")
    commands = help_commands(overview)
    helps = {"lcjelly --help": overview}
    for c in sorted(commands):
        helps[f"lcjelly {c} --help"] = help_text(tool, c, "--help")
    help_options = set()
    for text in helps.values():
        help_options |= set(OPTION.findall(text))

    rc, out, err = render(page, 200)
    sections = page_sections(out)
    if "COMMANDS" not in sections or "OPTIONS" not in sections:
        sys.exit(f"manpage: {page} lacks a COMMANDS or OPTIONS section")
    documented = page_commands(sections["COMMANDS"])
    page_options = set(OPTION.findall(out))

    for c in sorted(commands - documented):
        problems.append(f"command '{c}' of lcjelly --help has no COMMANDS entry in the page")
    for c in sorted(documented - commands):
        problems.append(f"the page's command '{c}' is not in lcjelly --help")
    for o in sorted(help_options - page_options):
        where = [k for k, v in helps.items() if o in OPTION.findall(v)]
        problems.append(f"option {o} of {where[0]} is not in the page")
    for o in sorted(page_options - help_options):
        problems.append(f"the page names option {o}, which no --help names")

    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1
    print(f"manpage: {len(commands)} commands and {len(help_options)} options agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
