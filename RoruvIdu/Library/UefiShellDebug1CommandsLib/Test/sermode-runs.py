#!/usr/bin/env python3
"""sermode in the Shell of every build, on serial ports over pseudo-terminals
this script holds: what it sets is read back from the terminal with stty.
A pseudo-terminal keeps the speed, the stop bits and the parity's kind
(odd, mark or space) but always carries 8 data bits without a parity bit,
so those two are read back through sermode alone.

    sermode-runs.py RUNNER RUNNER32 HOST_SHELL X64_SHELL IA32_SHELL
"""

import os
import pty
import re
import subprocess
import sys
import tempfile

RUNNER, RUNNER32, HOST_SHELL, X64_SHELL, IA32_SHELL = sys.argv[1:6]
BUILDS = [("host", RUNNER, HOST_SHELL), ("x64", RUNNER, X64_SHELL), ("ia32", RUNNER32, IA32_SHELL)]
failures = []


def check(name, expected, actual):
    if expected == actual:
        print(f"ok   {name}")
    else:
        print(f"FAIL {name}\n     expected: {expected!r}\n     actual:   {actual!r}")
        failures.append(name)


def script(arch, runner, shell, folder, ports, lines):
    with open(os.path.join(folder, "t.nsh"), "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    command = [runner, shell, "--fs", folder, "--virtual-time"]
    for port in ports:
        command += ["--serial", port]
    command += ["--", "-nostartup", "-noversion", "-nomap", "-exit", "fs0:\\t.nsh"]
    limit = "" if arch == "host" else "ulimit -s 128; "
    out = subprocess.run(["bash", "-c", limit + 'exec timeout 300 "$@"', "sermode", *command],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return [l for l in out.decode("utf-8", "replace").replace("\r", "").split("\n") if l and not l.startswith("Shell> ")]


def line_settings(port):
    words = subprocess.run(["stty", "-F", port, "-a"], capture_output=True, text=True).stdout.split()
    speed = re.search(r"speed (\d+) baud", " ".join(words)).group(1)
    size = next(w for w in words if re.fullmatch(r"cs[5-8]", w))
    return " ".join([speed] + [w for w in words if w.lstrip("-") in ("parodd", "cmspar", "cstopb")])


for arch, runner, shell in BUILDS:
    with tempfile.TemporaryDirectory() as folder:
        terminals = [pty.openpty() for _ in range(2)]
        ports = [os.ttyname(slave) for _, slave in terminals]
        shown = script(arch, runner, shell, folder, ports, ["sermode"])
        numbers = [int(m.group(1), 16) for m in (re.match(r"([0-9A-F]+)\(([0-9A-F]+)\) - ", l) for l in shown) if m]
        check(f"{arch}: both ports at the defaults", ["(115200, N, 8, 1)"] * 2,
              [l.split(" - ")[1] if " - " in l else l for l in shown])
        check(f"{arch}: each port's handle value in eight digits", [8] * 2,
              [len(m.group(1)) for m in (re.match(r"[0-9A-F]+\(([0-9A-F]+)\) - ", l) for l in shown) if m])
        first = numbers[0] if numbers else 0
        second = numbers[1] if len(numbers) > 1 else 0
        # Each setting, read back from the terminal (and by sermode itself).
        for words, parity_shown, settings in (
                ("9600 n 8 1", "N", "9600 -parodd -cmspar -cstopb"),
                ("2400 E 7 2", "E", "2400 -parodd -cmspar cstopb"),
                ("19200 o 5 1", "O", "19200 parodd -cmspar -cstopb"),
                ("38400 m 6 2", "M", "38400 parodd cmspar cstopb"),
                ("57600 s 8 0", "S", "57600 -parodd cmspar -cstopb")):
            baud, _, bits, stop = words.split()
            out = script(arch, runner, shell, folder, ports,
                         [f"sermode {first:x} {words}", "echo status %lasterror%", f"sermode {first:x}"])
            stop_shown = {"1": "1", "2": "2", "0": "1"}[stop]
            check(f"{arch}: sermode {words}", [f"Mode set on handle {first:02X} successfully.", "status 0x0",
                                               f"{first:X}"], [l.split("(")[0] for l in out[:2]] + [out[2].split("(")[0] if len(out) > 2 else ""])
            check(f"{arch}: sermode {words} shown", f"({baud}, {parity_shown}, {bits}, {stop_shown})",
                  out[2].split(" - ")[-1] if len(out) > 2 else "")
            check(f"{arch}: sermode {words} on the terminal", settings, line_settings(ports[0]))
        check(f"{arch}: the other port kept its line", "115200 -parodd -cmspar -cstopb",
              line_settings(ports[1]))
        # Settings that are refused (after one that is taken, in the same
        # run: each run starts its ports at the defaults), and handles that
        # are no serial port.
        out = script(arch, runner, shell, folder, ports, [
            f"sermode {first:x} 4800 o 7 2",
            f"sermode {first:x} 9600 n 4 1", f"sermode {first:x} 9600 n 9 1", f"sermode {first:x} 9600 x 8 1",
            f"sermode {first:x} 9600 nn 8 1", f"sermode {first:x} 9600 n 8 3", "echo status %lasterror%",
            f"sermode {first:x} 9600 n 8 15", "echo status %lasterror%", f"sermode {first:x} 1234 n 8 1",
            f"sermode {first:x} 9600", f"sermode {first:x} 9600 n 8 1 1", "echo status %lasterror%",
            "sermode 1", "echo status %lasterror%", "sermode 1 9600 n 8 1", "sermode zz", "sermode -x"])
        check(f"{arch}: refused settings and handles", [
            f"Mode set on handle {first:02X} successfully.",
            "sermode: Invalid argument - '4'", "sermode: Invalid argument - '9'", "sermode: Invalid argument - 'x'",
            "sermode: Invalid argument - 'nn'", "sermode: Invalid argument - '3'", "status 0x2",
            f"sermode: One or more of the new settings is not supported on handle {first:02X}.", "status 0x3",
            f"sermode: One or more of the new settings is not supported on handle {first:02X}.",
            "sermode: Too few arguments.", "sermode: Too many arguments.", "status 0x2",
            "sermode: No serial port or specified serial port found.", "status 0xE",
            "sermode: Handle 01 is not a serial device handle.",
            "sermode: No serial port or specified serial port found.",
            "sermode: Unknown flag - '-x'"], out)
        check(f"{arch}: a refused setting leaves the line alone", "4800 parodd -cmspar cstopb", line_settings(ports[0]))
        out = script(arch, runner, shell, folder, ports, [f"sermode {second:x}"])
        check(f"{arch}: one port by its handle", [f"{second:X}"], [l.split("(")[0] for l in out])
        for master, slave in terminals:
            os.close(master)
            os.close(slave)

print(f"{len(failures)} failed")
sys.exit(1 if failures else 0)
