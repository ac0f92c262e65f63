#!/usr/bin/env python3
"""Keeps a man page in step with its program's usage text.

    check_options.py SOURCE.md PAGE.1 PROGRAM

Compares the options named in the OPTIONS section of the man page source
with the option labels of `PROGRAM -h` (lines that start, after at most a
few spaces, with a dash; continuation lines are indented further), and has
groff check the rendered page when groff is installed.
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "manpage"))
import render_man  # noqa: E402

LABEL = re.compile(r"^ {1,8}(-\S.*?)(?: {2,}|$)")


def usage_options(program):
    run = subprocess.run([program, "-h"], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("%s -h exited with %d" % (program, run.returncode))
    found = []
    for line in run.stdout.splitlines():
        m = LABEL.match(line)
        if not m:
            continue
        for option in render_man.OPTION.findall(m.group(1)):
            if option not in found:
                found.append(option)
    return found


def main(source, page, program):
    name = os.path.basename(program)
    with open(source, encoding="utf-8") as f:
        documented = render_man.options_of(render_man.parse(f.read()))
    listed = usage_options(program)
    missing = [o for o in listed if o not in documented]
    extra = [o for o in documented if o not in listed]
    status = 0
    if not listed:
        print("%s -h lists no options; the check cannot work" % name)
        status = 1
    if missing or extra:
        print("%s is out of step with `%s -h`:" % (source, name))
        if missing:
            print("  listed by -h but not in its OPTIONS section: " + ", ".join(missing))
            print("  add an item for each, e.g.  * `-x` *n*, `--example`=*n*  with its description"
                  " indented on the next lines")
        if extra:
            print("  in its OPTIONS section but not listed by -h: " + ", ".join(extra))
            print("  remove them, or move options that the program accepts without listing them"
                  " to the FURTHER OPTIONS section")
        status = 1
    groff = shutil.which("groff")
    if groff:
        lint = subprocess.run([groff, "-man", "-ww", "-z", page], capture_output=True, text=True)
        if lint.returncode != 0 or lint.stderr.strip():
            print("groff finds faults in %s:\n%s" % (page, lint.stderr))
            status = 1
    if status == 0:
        print("%s: %d options, as `%s -h` lists them" % (os.path.basename(source), len(listed), name))
    return status


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
