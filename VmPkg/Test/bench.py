#!/usr/bin/env python3
"""Prints how long a boot of ours takes under QEMU from the start of the
process to the DXE hand-off, and how long QEMU's own default BIOS takes to
reach its boot attempt with the same options; each the median of several
runs. Figures only: nothing here passes or fails on time.

  bench.py --qemu BINARY --bios FD [--runs N] [--timeout S] [--dry-run]
           [-- QEMU OPTIONS...]

Both run under TCG unless the QEMU options choose an accelerator; --dry-run
prints the two command lines and runs nothing.
"""

import argparse
import os
import re
import shlex
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qemu_boot import chooses_accelerator  # noqa: E402

# What marks the end of the measured part, on the debug port.
OURS = re.compile(rb"DXE IPL Entry")
DEFAULT_BIOS = re.compile(rb"Booting from|No bootable device")


def time_to(command, marker, timeout):
    """Seconds from starting command until marker shows on its standard
    output (the debug port), or None."""
    start = time.monotonic()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    seen = b""
    found = None
    try:
        os.set_blocking(proc.stdout.fileno(), False)
        while time.monotonic() - start < timeout:
            try:
                chunk = proc.stdout.read(65536)
            except BlockingIOError:
                chunk = None
            if chunk:
                seen += chunk
                if marker.search(seen):
                    found = time.monotonic() - start
                    break
            elif proc.poll() is not None:
                # One last read after exit.
                rest = proc.stdout.read() or b""
                seen += rest
                if marker.search(seen):
                    found = time.monotonic() - start
                break
            else:
                time.sleep(0.001)
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    return found


def base_command(qemu, extra):
    # QEMU takes the first -accel it can use: ours in front of the user's
    # would always win.
    accel = [] if chooses_accelerator(extra) else ["-accel", "tcg"]
    return [qemu] + accel + ["-net", "none", "-display", "none", "-no-reboot",
                             "-debugcon", "stdio", "-global", "isa-debugcon.iobase=0x402",
                             "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"] + extra


def measure(name, command, marker, runs, timeout):
    times = []
    for _ in range(runs):
        t = time_to(command, marker, timeout)
        if t is not None:
            times.append(t)
    if not times:
        print(f"{name:<28} did not reach its mark in {timeout:.0f} s")
        return
    print(f"{name:<28} median {statistics.median(times) * 1000:8.1f} ms  "
          f"(min {min(times) * 1000:.1f}, max {max(times) * 1000:.1f}, {len(times)}/{runs} runs)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--bios", required=True)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=30)
    ap.add_argument("--dry-run", action="store_true")
    ap.add_argument("extra", nargs="*")
    args = ap.parse_args()
    ours = base_command(args.qemu, ["-bios", args.bios] + args.extra)
    default = base_command(args.qemu, args.extra)
    if args.dry_run:
        print(shlex.join(ours))
        print(shlex.join(default))
        return 0
    accel = "the given accelerator" if chooses_accelerator(args.extra) else "TCG"
    print(f"{args.qemu} {' '.join(args.extra)}, {accel}, {args.runs} runs each")
    measure(f"{os.path.basename(args.bios)} to DXE hand-off", ours, OURS, args.runs, args.timeout)
    measure("default BIOS to boot attempt", default, DEFAULT_BIOS, args.runs, args.timeout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
