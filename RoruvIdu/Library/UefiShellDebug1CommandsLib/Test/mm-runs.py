#!/usr/bin/env python3
"""mm in the Shell of every build: reads and writes of PCI and PCI Express
configuration space over a dump, of the platform's ports and of memory
(the system table, found with dmem: address randomisation is turned off so
both runs see it at one place), in scripts and interactively.

    mm-runs.py RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL DUMP
"""

import os
import re
import subprocess
import sys
import tempfile

RUNNER, RUNNER32, HOST_SHELL, X64_SHELL, IA32_SHELL, DUMP = sys.argv[1:7]
BUILDS = [("host", RUNNER, HOST_SHELL), ("x64", RUNNER, X64_SHELL), ("ia32", RUNNER32, IA32_SHELL)]
failures = []


def check(name, expected, actual):
    if expected == actual:
        print(f"ok   {name}")
    else:
        print(f"FAIL {name}\n     expected:\n{expected}\n     actual:\n{actual}")
        failures.append(name)


def run(arch, runner, shell, folder, words, keys=None, debug=None):
    command = ["setarch", "-R", runner, shell, "--pci", DUMP, "--fs", folder, "--virtual-time"]
    if keys is not None:
        command += ["--keys", keys]
    if debug is not None:
        command += ["--debug", debug]
    command += ["--", "-nostartup", "-noversion", "-nomap", "-exit", *words]
    limit = "" if arch == "host" else "ulimit -s 128; "
    out = subprocess.run(["bash", "-c", limit + 'exec timeout 300 "$@"', "mm", *command], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    return out.decode("utf-8", "replace").replace("\r", "")


def script(arch, runner, shell, folder, lines, **options):
    with open(os.path.join(folder, "t.nsh"), "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    return run(arch, runner, shell, folder, ["fs0:\\t.nsh"], **options)


for arch, runner, shell in BUILDS:
    with tempfile.TemporaryDirectory() as folder:
        found = re.search(r"Memory Address ([0-9A-F]{16})", script(arch, runner, shell, folder, ["dmem"]))
        table = int(found.group(1), 16) if found else 0
        debug = os.path.join(folder, "debug.txt")
        lines = [
            # The root port's vendor and device, its command register
            # rewritten and read back, and its first extended capability.
            "mm 001C0000 -pci -w 4", "mm 001C0004 -pci -w 2", "mm 001C0004 0146 -pci -w 2",
            "mm 001C0004 -pci -w 2", "mm 001C00100 -pcie -w 4", "mm 001C00150 -pcie -w 2",
            # A function that is not there, and a register past a function's
            # 256 bytes, which must fail with an error status.
            "mm 00050000 -pci -w 2", "mm 020000100 -pcie -w 4", "echo status %lasterror%",
            "mm 0000FF0000 -pci", "echo status %lasterror%",
            # Segment 1 has a root bridge of its own; segment 2 has none.
            "mm 000100020000 -pci -w 2", "mm 000200000000 -pci", "echo status %lasterror%",
            # The debug port answers its presence byte, and takes a byte.
            "mm 402 -io", "mm 402 41 -io",
            # The system table: its signature, and through -mmio (outside
            # every root bridge window) the processor's own access.
            f"mm {table:X} -w 8", f"mm {table:X} -mmio -w 4",
            # Only the host build's images go through the platform's memory
            # model, which refuses a write to the table (keeping its byte)
            # and memory nobody holds; the firmware builds' images access
            # memory directly.
            *([f"mm {table:X} 0", "echo status %lasterror%", f"mm {table:X}", "mm 1000 -w 4",
               "echo status %lasterror%"] if arch == "host" else []),
            # Words that are refused.
            "mm", "mm 1 2 3", "mm 1001 -w 2", "mm -w 3 10", "mm 80 -io -mmio", "mm xyz", "mm 1C0000 1FF -pci",
            "mm 10 -w", "echo status %lasterror%",
        ]
        want = """0x29408086
0x0407
0x0146
0x15010001
0x000D
0xFFFF
mm: Cannot access address 0000000020000100 - Unsupported
status 0x7
mm: Cannot access address 0000000000FF0000 - Invalid Parameter
status 0x7
0x8086
mm: Address parameter 0000000200000000 is not a valid PCI/PCIE address.
status 0x2
0xE9
0x5453595320494249
0x20494249
{held}mm: Too few arguments.
mm: Too many arguments.
mm: Address parameter 0000000000001001 is not aligned.
mm: Bad value - '3' for flag - '-w'
mm: Too many arguments.
mm: Invalid argument - 'xyz'
mm: Invalid argument - '1FF'
mm: Missing argument for flag - '-w'
status 0x2
"""
        held = (f"mm: Cannot access address {table:016X} - Access Denied\nstatus 0x7\n0x49\n"
                "mm: Cannot access address 0000000000001000 - Access Denied\nstatus 0x7\n") if arch == "host" else ""
        want = want.replace("{held}", held)
        out = script(arch, runner, shell, folder, lines, debug=debug)
        check(f"{arch}: mm in a script", want, "".join(l + "\n" for l in out.split("\n") if not l.startswith("Shell> ")
                                                     and l))
        check(f"{arch}: the port write reached the debug port", "A",
              open(debug).read() if os.path.exists(debug) else "")

        # Interactive: Enter keeps a value, text that is not a number or is
        # too wide for the width asks again at the same address, '.' ends;
        # a new value is written where it is typed (the debug port's byte).
        out = run(arch, runner, shell, folder, ["mm", "001C0008", "-pci"], keys="\\r\\rzz\\r1FF\\r  \\r.\\r")
        want = """PCI  0x00000000001C0008 : 0x02 > 
PCI  0x00000000001C0009 : 0x00 > 
PCI  0x00000000001C000A : 0x04 > zz
mm: Input had incorrect format
PCI  0x00000000001C000A : 0x04 > 1FF
mm: Input had incorrect format
PCI  0x00000000001C000A : 0x04 >   
PCI  0x00000000001C000B : 0x06 > .
"""
        check(f"{arch}: mm interactively", want, "".join(l + "\n" for l in out.split("\n") if l))
        if os.path.exists(debug):
            os.remove(debug)
        out = run(arch, runner, shell, folder, ["mm", "402", "-io"], keys="42\\rq\\r", debug=debug)
        check(f"{arch}: mm interactively on ports", "IO  0x0000000000000402 : 0xE9 > 42\n"
              "IO  0x0000000000000403 : 0xFF > q\n", "".join(l + "\n" for l in out.split("\n") if l))
        check(f"{arch}: the typed byte reached the debug port", "B", open(debug).read() if os.path.exists(debug) else "")

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
