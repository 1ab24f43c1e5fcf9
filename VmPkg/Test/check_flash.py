#!/usr/bin/env python3
"""Checks a flash image of ours with an independent parser: UEFIExtract must
read it without complaint, and its tree of volumes, files and sections must
equal what our own walker (the fvtool tests') sees.

  check_flash.py FD OFFSET...      OFFSET: where each volume lies in FD
"""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "Tools", "Test"))
import test_fvtool  # noqa: E402


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip())
        return 2
    if not shutil.which("UEFIExtract"):
        print("UEFIExtract is not installed")
        return 1
    with open(argv[1], "rb") as f:
        fd = f.read()
    ours = []
    for offset in argv[2:]:
        ours += test_fvtool.tree(fd, int(offset, 0))
    parser = test_fvtool.IndependentParser("report")
    try:
        theirs = parser.tree_rows(parser.report(fd))
    except AssertionError as e:
        print(f"UEFIExtract complains: {e}")
        return 1
    if theirs != ours:
        print("trees differ")
        print("ours:  ", ours)
        print("theirs:", theirs)
        return 1
    print(f"{os.path.basename(argv[1])}: {len(ours)} volumes, files and sections agree")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
