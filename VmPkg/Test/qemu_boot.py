#!/usr/bin/env python3
"""Boots a flash image of ours under QEMU (TCG, no network, no display, no
option ROMs), bounded in time, and checks what it wrote on the debug port.

  qemu_boot.py --qemu BINARY --bios FD --expect KIND [--timeout S]
               [--until REGEX] [--log FILE] [-- QEMU OPTIONS...]

With --until, the boot ends as soon as a line of the debug port matches
REGEX (firmware halted on an assertion spins until it is stopped).

With --mtree the machine has no exit device: the DXE-loader stand-in's end
halts it, and before it is stopped QEMU's monitor is asked for `info mtree`,
whose lines join the log as "[mtree] ..." lines.

The checks of a full boot also read the images named by the flash's
description (FD with .json in place of .fd), when it lies next to it.

Exit status 0 when every check held; the faults and the log otherwise.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlog  # noqa: E402
import flashimages  # noqa: E402


def boot_parser(timeout=40):
    """The arguments of every boot test: QEMU, the flash image, the seconds
    a boot may take and, after --, QEMU's own options; a test adds its own."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--qemu", required=True)
    ap.add_argument("--bios", required=True)
    ap.add_argument("--timeout", type=float, default=timeout)
    ap.add_argument("extra", nargs="*")
    return ap


def missing_flash(path):
    """True, having said so, when the flash image is not there."""
    if os.path.exists(path):
        return False
    print(f"no flash image {path}")
    return True


def chooses_accelerator(extra):
    """Whether the QEMU options choose the accelerator themselves (-accel,
    -enable-kvm, or accel= in -machine)."""
    previous = ""
    for word in extra:
        if word in ("-accel", "--accel", "-enable-kvm", "--enable-kvm") or \
                word.startswith(("-accel=", "--accel=")):
            return True
        if previous in ("-machine", "--machine", "-M") and \
                any(part.startswith("accel=") for part in word.split(",")):
            return True
        previous = word
    return False


def qemu_command(qemu, bios, debug_file, extra, monitor=None):
    cmd = [qemu, "-accel", "tcg", "-net", "none", "-display", "none", "-no-reboot",
           "-bios", bios, "-debugcon", f"file:{debug_file}",
           "-global", "isa-debugcon.iobase=0x402"]
    if monitor:
        cmd += ["-monitor", f"unix:{monitor},server=on,wait=off"]
    else:
        cmd += ["-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
    return cmd + extra


def ask_monitor(path, command, timeout=10):
    """The monitor's answer to one command (its text up to the next prompt)."""
    import socket
    out = b""
    try:
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(timeout)
            s.connect(path)
            while b"(qemu)" not in out:
                out += s.recv(65536)
            out = b""
            s.sendall(command.encode() + b"\n")
            while out.count(b"(qemu)") < 1:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
    except OSError as e:
        return f"monitor error: {e}"
    return out.decode("latin-1")


def read_text(path):
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode("latin-1")


def boot(qemu, bios, extra, timeout, until=None, mtree=False):
    """Runs one boot; returns (debug-port text, exit status or None when it
    was stopped, on a timeout or at a line matching until, seconds taken)."""
    if mtree:
        until = until or r"^VmDxeLoader: done"
    until = re.compile(until, re.M) if until else None
    answer = ""
    with tempfile.TemporaryDirectory() as tmp:
        debug_file = os.path.join(tmp, "debugcon.txt")
        err_file = os.path.join(tmp, "stderr.txt")
        start = time.monotonic()
        monitor = os.path.join(tmp, "monitor.sock") if mtree else None
        with open(err_file, "wb") as err:
            proc = subprocess.Popen(qemu_command(qemu, bios, debug_file, extra, monitor),
                                    stdout=subprocess.DEVNULL, stderr=err)
            status = None
            while True:
                try:
                    status = proc.wait(timeout=0.2)
                    break
                except subprocess.TimeoutExpired:
                    pass
                reached = until and until.search(read_text(debug_file))
                if reached or time.monotonic() - start > timeout:
                    if reached and monitor:
                        answer = ask_monitor(monitor, "info mtree")
                    proc.kill()
                    proc.wait()
                    break
        took = time.monotonic() - start
        text = read_text(debug_file)
        err = read_text(err_file)
        if err:
            text += "\n[qemu stderr] " + err
        if answer:
            text += "\n" + "\n".join("[mtree] " + line for line in answer.replace("\r", "").split("\n"))
        return text, status, took


def main():
    ap = boot_parser()
    ap.add_argument("--expect", choices=sorted(bootlog.CHECKS), required=True)
    ap.add_argument("--arch", default="")
    ap.add_argument("--until")
    ap.add_argument("--log")
    ap.add_argument("--mtree", action="store_true")
    args = ap.parse_args()
    if missing_flash(args.bios):
        return 1
    text, status, took = boot(args.qemu, args.bios, args.extra, args.timeout, args.until, args.mtree)
    if args.log:
        with open(args.log, "w") as f:
            f.write(text)
    images = None
    desc = os.path.splitext(args.bios)[0] + ".json"
    if args.expect == "full" and os.path.exists(desc):
        images = flashimages.facts(desc)
    faults = bootlog.run_checks(text, status, args.expect, images, args.extra, stopped_ok=args.mtree)
    shown = "stopped" if status is None else f"{status:#x}"
    print(f"{os.path.basename(args.bios)} {' '.join(args.extra)}: exit {shown}, {took:.2f} s")
    return bootlog.report(text, faults)


if __name__ == "__main__":
    sys.exit(main())
