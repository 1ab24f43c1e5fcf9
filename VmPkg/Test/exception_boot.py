#!/usr/bin/env python3
"""Boots a flash image holding the exception probe under QEMU with the
fault named by --fault, captures COM1, and once the report is out asks the
monitor for the halted processor's registers. Checks the report against
what the probe loaded before the fault, the address of the faulting
instruction the probe printed, the image the core says it loaded the probe
at, and the registers QEMU shows.

hb and ha are a breakpoint, gb the #GP, on a vector handed over to be hooked
before or after the probe's own handler: the order of the report and that
handler's line on COM1, and, hooked before, the probe going on with its
registers and the error code reaching its handler.

  exception_boot.py --qemu BINARY --bios FD --fault ud|gp|pf|de|hb|ha|gb --arch x64|ia32
                    [--timeout S] [-- QEMU OPTIONS...]

Exit status 0 when every check held; the faults and both logs otherwise.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlog  # noqa: E402
from qemu_boot import ask_monitor, boot_parser, missing_flash, qemu_command, read_text  # noqa: E402

# What the probe loads before the faulting instruction.
LOADED = {
    "x64": {"RAX": 0x111111111111FFF8, "RBX": 0x2222222222222222, "RCX": 0x3333333333333333,
            "RDX": 0x4444444444444444, "RSI": 0x5555555555555555, "RDI": 0x0000001234567898,
            "RBP": 0x7777777777777777, "R8": 0x8888888888888888, "R9": 0x9999999999999999,
            "R10": 0xAAAAAAAAAAAAAAAA, "R11": 0xBBBBBBBBBBBBBBBB, "R12": 0xCCCCCCCCCCCCCCCC,
            "R13": 0xDDDDDDDDDDDDDDDD, "R14": 0xEEEEEEEEEEEEEEEE, "R15": 0xF0F0F0F0F0F0F0F0},
    "ia32": {"EAX": 0x1111FFF8, "EBX": 0x22222222, "ECX": 0x33333333, "EDX": 0x44444444,
             "ESI": 0x55555555, "EDI": 0x40001238, "EBP": 0x77777777},
}
FAULTS = {
    "ud": (0x06, "#UD - Invalid Opcode", None),
    "gp": (0x0D, "#GP - General Protection", 0xFFF8),
    "pf": (0x0E, "#PF - Page-Fault", 0x2),
    "de": (0x00, "#DE - Divide Error", None),
    "hb": (0x03, "#BP - Breakpoint", None),
    "ha": (0x03, "#BP - Breakpoint", None),
    "gb": (0x0D, "#GP - General Protection", 0xFFF8),
}
HOOKED_BEFORE = ("hb", "gb")
PREVIOUS = "[previous handler]"
BACK = re.compile(r"VmExceptionProbe: back from the exception, previous handler ran (\d+) times "
                  r"with error code 0x([0-9A-Fa-f]+), registers kept: (\w+)")
REPORT_END = re.compile(r"^!!!! (Find image based on IP.*|Can't find image information\.) !!!!\r?$", re.M)


def boot(qemu, bios, fault, extra, timeout):
    with tempfile.TemporaryDirectory() as tmp:
        debug_file = os.path.join(tmp, "debugcon.txt")
        serial_file = os.path.join(tmp, "serial.txt")
        monitor = os.path.join(tmp, "monitor.sock")
        cmd = qemu_command(qemu, bios, debug_file,
                           ["-serial", f"file:{serial_file}", "-fw_cfg", f"name=opt/tessel/fault,string={fault}"]
                           + extra, monitor)
        registers = ""
        start = time.monotonic()
        with open(os.path.join(tmp, "stderr.txt"), "wb") as err:
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err)
            try:
                while proc.poll() is None and time.monotonic() - start < timeout:
                    if REPORT_END.search(read_text(serial_file)):
                        if fault in HOOKED_BEFORE:
                            # The probe goes on after its own handler.
                            if not BACK.search(read_text(debug_file)):
                                time.sleep(0.2)
                                continue
                        else:
                            # The report ends just before the processor stops.
                            time.sleep(0.5)
                        registers = ask_monitor(monitor, "info registers")
                        break
                    time.sleep(0.2)
            finally:
                proc.kill()
                proc.wait()
        stderr = read_text(os.path.join(tmp, "stderr.txt"))
        return read_text(serial_file), read_text(debug_file) + stderr, registers.replace("\r", "")


def report_values(serial):
    """The report's NAME - value pairs; GDTR and IDTR as (base, limit)."""
    values = {}
    for line in serial.replace("\r", "").split("\n"):
        for name, base, limit in re.findall(r"\b(GDTR|IDTR) - ([0-9a-fA-F]+) ([0-9a-fA-F]+)", line):
            values[name] = (int(base, 16), int(limit, 16))
        line = re.sub(r"\b(GDTR|IDTR) - [0-9a-fA-F]+ [0-9a-fA-F]+", "", line)
        for name, value in re.findall(r"\b([A-Z][A-Z0-9_]*)\s+- ([0-9a-fA-F]+)\b", line):
            values[name] = int(value, 16)
    return values


def monitor_values(text):
    values = {}
    for name, value in re.findall(r"\b(CR[0234]|DR[0-7])=([0-9a-f]+)", text):
        values[name] = int(value, 16)
    for name, value in re.findall(r"^(ES|CS|SS|DS|FS|GS) =([0-9a-f]{4})", text, re.M):
        values[name] = int(value, 16)
    for name, base, limit in re.findall(r"^(GDT|IDT)=\s+([0-9a-f]+) ([0-9a-f]+)", text, re.M):
        values[name + "R"] = (int(base, 16), int(limit, 16))
    return values


def check(serial, debug, registers, fault, arch):
    faults = []
    vector, name, code = FAULTS[fault]
    width = 16 if arch == "x64" else 8
    lines = [line for line in serial.replace("\r", "").split("\n") if line]
    if fault in ("hb", "ha", "gb"):
        # Hooked before: the report, then the previous handler; after: the
        # other way round. Either runs once.
        want = len(lines) - 1 if fault in HOOKED_BEFORE else 0
        where = [i for i, line in enumerate(lines) if line == PREVIOUS]
        if where != [want]:
            faults.append(f"the previous handler's line at {where}, expected at [{want}]")
        lines = [line for line in lines if line != PREVIOUS]
        if fault in HOOKED_BEFORE:
            m = BACK.search(debug)
            if not m or (m.group(1), int(m.group(2), 16), m.group(3)) != ("1", code or 0, "yes"):
                faults.append(f"after the breakpoint: {m.group(0) if m else 'the probe did not go on'}")
            sp = re.search(r"VmExceptionProbe: stack pointer at the exception 0x([0-9A-Fa-f]+)", debug)
            reg = "RSP" if arch == "x64" else "ESP"
            if not sp or report_values(serial).get(reg) != int(sp.group(1), 16):
                faults.append(f"{reg} {report_values(serial).get(reg)!r} is not the stack the probe ran on "
                              f"({sp.group(1) if sp else 'not said'})")
    title = f"!!!! {'X64' if arch == 'x64' else 'IA32'} Exception Type - {vector:02x}({name})  CPU Apic ID - 00000000 !!!!"
    if not lines or lines[0].lower() != title.lower():
        faults.append(f"first line is not {title!r}")
    data = [line for line in lines if line.startswith("ExceptionData - ")]
    if code is None:
        if data:
            faults.append(f"an exception-data line for a vector without an error code: {data}")
    else:
        want = f"ExceptionData - {code:0{width}x}"
        if fault == "pf":
            want += "  I:0 R:0 U:0 W:1 P:0 PK:0 SS:0 SGX:0"
        if data != [want] and [d.lower() for d in data] != [want.lower()]:
            faults.append(f"exception data {data}, expected {[want]}")

    got = report_values(serial)
    m = re.search(r"VmExceptionProbe: raising " + fault + r" at 0x([0-9a-fA-F]+)", debug)
    if not m:
        faults.append("the probe did not say where it faults")
        return faults
    at = int(m.group(1), 16)
    ip = "RIP" if arch == "x64" else "EIP"
    if got.get(ip) != at:
        faults.append(f"{ip} {got.get(ip, 0):#x}, the faulting instruction is at {at:#x}")
    for reg, value in LOADED[arch].items():
        if got.get(reg) != value:
            faults.append(f"{reg} {got.get(reg, 0):#x}, loaded {value:#x}")
    if fault == "pf" and got.get("CR2") != LOADED[arch]["RDI" if arch == "x64" else "EDI"]:
        faults.append(f"CR2 {got.get('CR2', 0):#x} is not the address written")
    if got.get("FXSAVE_STATE", 1) % 16 != 0:
        faults.append("the FXSAVE area is not on a 16-byte boundary")

    # The processor as QEMU shows it, stopped in the handler: what the
    # handler does not change must read as the report says. Hooked before,
    # the probe went on and there is no stopped processor to compare.
    if fault not in HOOKED_BEFORE:
        if "HLT=1" not in registers:
            faults.append("the processor is not halted")
        shown = monitor_values(registers)
        for reg in ["CR0", "CR2", "CR3", "CR4", "DR0", "DR1", "DR2", "DR3", "DR6", "DR7",
                    "CS", "SS", "DS", "ES", "GDTR", "IDTR"]:
            if reg not in shown or got.get(reg) != shown[reg]:
                faults.append(f"{reg}: report {got.get(reg)!r}, monitor {shown.get(reg)!r}")

    # The image the core loaded the probe at, as the search found it.
    loads = re.findall(r"Loading PEIM at 0x *([0-9A-Fa-f]+) EntryPoint=0x *([0-9A-Fa-f]+) VmExceptionProbe\.efi", debug)
    image = [line for line in lines if line.startswith("!!!! Find image") or line.startswith("!!!! Can't")]
    if len(loads) != 1:
        faults.append(f"the core's load lines of the probe: {loads}")
    else:
        base, entry = int(loads[0][0], 16), int(loads[0][1], 16)
        want = (f"!!!! Find image based on IP(0x{at & 0xFFFFFFFF:x}) VmExceptionProbe.pdb "
                f"(ImageBase={base:016x}, EntryPoint={entry:016x}) !!!!")
        if [i.lower() for i in image] != [want.lower()]:
            faults.append(f"image line {image}, expected {[want]}")
    return faults


def main():
    ap = boot_parser()
    ap.add_argument("--fault", choices=sorted(FAULTS), required=True)
    ap.add_argument("--arch", choices=sorted(LOADED), required=True)
    args = ap.parse_args()
    if missing_flash(args.bios):
        return 1
    serial, debug, registers = boot(args.qemu, args.bios, args.fault, args.extra, args.timeout)
    faults = check(serial, debug, registers, args.fault, args.arch)
    if faults:
        return bootlog.report(f"{debug}\n---- COM1\n{serial}\n---- info registers\n{registers}", faults)
    print(f"{args.fault}: the report matches")
    return 0


if __name__ == "__main__":
    sys.exit(main())
