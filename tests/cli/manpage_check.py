"""The manual page of mqxreduce against the tool's own --help.

Usage: manpage_check.py TOOL MANPAGE

Lints the page with mandoc (warnings fail), renders it with man -l, and checks
that every option and exit code that --help lists is in the page, with the
same short and long spelling, and that the page lists no option the tool has
dropped.
"""

import os
import re
import subprocess
import sys

LONG = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")
SHORT = re.compile(r"(?<![\w-])-[A-Za-z0-9](?![\w-])")
PAIR = re.compile(r"^\s+(-[A-Za-z0-9])\b[^,\n]*,\s*(--[a-z][a-z0-9-]*)", re.M)


def section(text, title):
    """The lines under an unindented heading, up to the next one."""
    match = re.search(rf"^{title}\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)", text, re.M | re.S)
    if not match:
        raise SystemExit(f"no {title} section in:\n{text}")
    return match.group(1)


def run(*args, env=None):
    try:
        return subprocess.run(args, capture_output=True, text=True, timeout=60, env=env)
    except FileNotFoundError:
        raise SystemExit(f"{args[0]} not found (scripts/packages lists mandoc and man-db)")


def main():
    tool, page = sys.argv[1], sys.argv[2]
    failures = []

    lint = run("mandoc", "-T", "lint", "-W", "warning", page)
    if lint.returncode != 0 or lint.stdout.strip() or lint.stderr.strip():
        failures.append("mandoc -T lint:\n" + lint.stdout + lint.stderr)

    env = dict(os.environ, MANPAGER="cat", PAGER="cat", MANWIDTH="100", LC_ALL="C.UTF-8")
    man = run("man", "-l", page, env=env)
    if man.returncode != 0 or "NAME" not in man.stdout:
        failures.append(f"man -l {page} failed ({man.returncode}):\n{man.stderr}")
    rendered = re.sub(r".\x08", "", man.stdout)

    helped = run(tool, "--help")
    if helped.returncode != 0:
        raise SystemExit(f"{tool} --help exited {helped.returncode}")
    help_text = helped.stdout

    help_options = section(help_text, "OPTIONS")
    man_options = section(rendered, "OPTIONS")
    known = set(LONG.findall(help_text)) | set(SHORT.findall(help_options))
    listed = set(LONG.findall(man_options)) | set(SHORT.findall(man_options))
    for option in sorted(known - listed):
        failures.append(f"{option} is in --help but not in the OPTIONS of {page}")
    for option in sorted(listed - known):
        failures.append(f"{option} is in the OPTIONS of {page} but not in --help")
    man_pairs = set(PAIR.findall(man_options))
    for short, long in PAIR.findall(help_options):
        if (short, long) not in man_pairs:
            failures.append(f"{page} does not list {short} and {long} as one option")

    help_codes = set(re.findall(r"^\s+(\d+)\s", section(help_text, "EXIT STATUS"), re.M))
    man_codes = set(re.findall(r"^\s+(\d+)\s", section(rendered, "EXIT STATUS"), re.M))
    if help_codes != man_codes:
        failures.append(f"exit codes: --help lists {sorted(help_codes, key=int)}, "
                        f"{page} lists {sorted(man_codes, key=int)}")

    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"{len(known)} options and {len(help_codes)} exit codes of --help are in {page}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
