#!/usr/bin/env python3
"""Boots a flash image with ProcessorStartup under QEMU with several
processors and checks, from the debug port and independently from QEMU's
monitor, that every processor was found, ordered and parked:

  mp_boot.py --qemu BINARY --bios FD [--timeout S] [--log FILE]
             -- -smp VALUE [QEMU OPTIONS...]

The debug port must show "MpInitLib: Find N processors in system." with N
the boot processors of VALUE, the self-test lines in ascending APIC-id order
equal to the ids QEMU gives that topology, and the hand-off HOBs (MP data
pointer, microcode with one all-ones entry per processor, the self-test
record listing every processor). The monitor must show every AP halted
with interrupts off on the BSP's control registers, GDT and EFER, on the
IDT copy that lies directly before the MP record, with its local APIC
software-enabled, LINT0/LINT1 and the timer masked and the BSP's timer
divisor; and the BSP in virtual-wire mode.

With --max-cpus M (an image whose probe lowers the processor maximum to
M), only M processors may be counted: the BSP and the first APs to claim
a number; the rest must be reported as parked and be halted with
interrupts off, and the checks of the counted ones hold for those found.

With --bsp-timer (an image whose probe programs the BSP's timer, masked:
divide by 16, periodic, vector 0x40, initial count 0x12345; and EFER.NXE in X64), the BSP
must show that timer and every AP the same, and the same EFER.

With --park mwait or --park run (an image whose APs wait awake between
procedures), the log must name that mode ("AP Loop Mode is 2" or 3) and
the monitor show every AP running, not halted, still with interrupts off,
all in the same short wait outside the wake-up buffer. Only the starts that
need the reset vector may fill the wake-up buffer again (each fill prints
the 5-level paging line): the counting start and the set-up start, and,
when the MP services probe ran, its two time-outs of procedures that never
return (one AP, then every AP) and its re-enabling of one AP. Every other
start of the probe is a write of the signal word.

Exit status 0 when every check held; the faults and the log otherwise.
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bootlog  # noqa: E402
import qemu_boot  # noqa: E402

MP_POINTER_GUID = "58EB6A19-3699-4C68-A836-DACD8EDCAD4A"
MICROCODE_GUID = "D178F11D-8716-418E-A131-967D2AC42843"
BIST_GUID = "9E9F374B-8F16-4230-9824-5846EE766A97"
GUID_HOB_HEADER = 24


def bits_for(count):
    return (count - 1).bit_length() if count > 1 else 0


def smp_topology(value):
    """(boot count, possible count, APIC ids of the boot processors) of an
    -smp value, as QEMU numbers them: thread, core and socket fields each
    as wide as their count needs."""
    fields = value.split(",")
    opts = dict(f.split("=", 1) for f in fields[1:] if "=" in f)
    boot = int(fields[0]) if fields[0] and "=" not in fields[0] else int(opts.get("cpus", 1))
    possible = int(opts.get("maxcpus", boot))
    threads = int(opts.get("threads", 1))
    sockets = int(opts.get("sockets", 0))
    cores = int(opts.get("cores", 0))
    if not cores:
        cores = possible // (threads * (sockets or 1))
    thread_bits, core_bits = bits_for(threads), bits_for(cores)
    ids = []
    for index in range(boot):
        thread = index % threads
        core = (index // threads) % cores
        socket = index // (threads * cores)
        ids.append((socket << (core_bits + thread_bits)) | (core << thread_bits) | thread)
    return boot, possible, ids


def strip_monitor(answer):
    """The monitor's answer without the echo of the command line."""
    text = re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", answer.replace("\r", ""))
    return text.split("\n", 1)[1] if "\n" in text else text


def parse_registers(text):
    cpus = {}
    for block in re.split(r"^CPU#", text, flags=re.M)[1:]:
        index = int(block.split("\n", 1)[0])
        reg = {}
        for name in ("CR0", "CR3", "CR4", "EFER"):
            m = re.search(name + r"=([0-9a-f]+)", block)
            if m:
                reg[name] = int(m.group(1), 16)
        m = re.search(r"[RE]FL=([0-9a-f]+)", block)
        reg["FLAGS"] = int(m.group(1), 16) if m else None
        m = re.search(r"[RE]IP=([0-9a-f]+)", block)
        reg["IP"] = int(m.group(1), 16) if m else None
        m = re.search(r"HLT=(\d)", block)
        reg["HLT"] = int(m.group(1)) if m else None
        for name in ("GDT", "IDT"):
            m = re.search(name + r"=\s+([0-9a-f]+) ([0-9a-f]+)", block)
            reg[name] = (int(m.group(1), 16), int(m.group(2), 16)) if m else None
        cpus[index] = reg
    return cpus


def parse_lapic(text):
    out = {}
    for name in ("LVT0", "LVT1", "LVTT", "SPIV"):
        m = re.search(r"^" + name + r"\s+0x([0-9a-f]+)", text, re.M)
        out[name] = int(m.group(1), 16) if m else None
    m = re.search(r"DCR=0x([0-9a-f]+)", text)
    out["DCR"] = int(m.group(1), 16) if m else None
    m = re.search(r"initial_count = (\d+)", text)
    out["INITIAL"] = int(m.group(1)) if m else None
    return out


def hob_data(log, guid):
    """The data bytes of the first GUID HOB named guid in the HOB dump."""
    m = re.search(r"^HOB (0x[0-9A-F]+) 0x4 (0x[0-9A-F]+) GUID name=" + guid, log, re.M)
    if not m:
        return None
    index, length = m.group(1), int(m.group(2), 16)
    data = bytearray()
    for offset, hexes in re.findall(r"^HOB-BYTES " + index + r" (0x[0-9A-F]+) ([0-9a-f]+)", log, re.M):
        data += bytes.fromhex(hexes)
    return bytes(data[GUID_HOB_HEADER:length])


def u32(data, offset):
    return int.from_bytes(data[offset:offset + 4], "little")


def u64(data, offset):
    return int.from_bytes(data[offset:offset + 8], "little")


def check_log(log, boot, possible, ids):
    faults = []
    if re.search(r"^ASSERT", log, re.M):
        faults.append("an assertion failed")
    found = re.findall(r"^MpInitLib: Find (\d+) processors in system\.$", log, re.M)
    # A machine that can hold one processor only wakes none and counts none.
    expected = [str(boot)] if possible > 1 else []
    if found != expected:
        faults.append(f"'Find N processors' lines {found}, expected {expected}")
    seen = [int(x, 16) for x in re.findall(r"^  APICID - 0x([0-9a-fA-F]{8}), BIST - 0x00000000$", log, re.M)]
    if seen != sorted(ids):
        faults.append(f"self-test lines list APIC ids {seen}, expected {sorted(ids)}")
    # The phase before reports the BSP's self-test only: with more
    # processors its PPI is replaced by one that lists them all.
    reinstalled = re.search(r"^Reinstall PPI: " + BIST_GUID + "$", log, re.M) is not None
    if reinstalled != (boot > 1):
        faults.append(f"self-test PPI {'re' if reinstalled else 'not re'}installed with {boot} processors")
    return faults + check_hobs(log, boot, ids)


def check_hobs(log, boot, ids):
    faults = []
    pointer = hob_data(log, MP_POINTER_GUID)
    if pointer is None or len(pointer) != 8:
        faults.append("no MP data pointer HOB of 8 bytes")
    microcode = hob_data(log, MICROCODE_GUID)
    if microcode is None or len(microcode) != 24 + 8 * boot or u32(microcode, 16) != boot or \
            any(u64(microcode, 24 + 8 * i) != (1 << 64) - 1 for i in range(boot)):
        faults.append("microcode HOB is not {0, 0, count, all-ones per processor}")
    bist = hob_data(log, BIST_GUID)
    if bist is None or len(bist) != 64 * boot + 72 or u32(bist, 0) != boot or \
            [u32(bist, 8 + 64 * i) for i in range(boot)] != sorted(ids):
        faults.append("self-test HOB does not list every processor in APIC-id order")
    return faults


def mp_record(log):
    pointer = hob_data(log, MP_POINTER_GUID)
    return u64(pointer, 0) if pointer and len(pointer) == 8 else None


def check_limit(log, boot, ids, limit):
    """The processors beyond the limit: which ones were counted is a race,
    so the counted ids are taken from the log and checked to be the BSP and
    some of the others, as many as the limit, in order."""
    faults = []
    if re.search(r"^ASSERT", log, re.M):
        faults.append("an assertion failed")
    counted = [int(x, 16) for x in re.findall(r"^  APICID - 0x([0-9a-fA-F]{8}), BIST - 0x00000000$", log, re.M)]
    if len(counted) != limit or counted != sorted(counted) or ids[0] not in counted or \
            not set(counted) <= set(ids):
        faults.append(f"counted APIC ids {counted}: not the BSP and {limit - 1} others of {ids} in order")
    found = re.findall(r"^MpInitLib: Find (\d+) processors in system\.$", log, re.M)
    if found != [str(limit)]:
        faults.append(f"'Find N processors' lines {found}, expected [{limit}]")
    parked = f"ProcessorStartup: {boot - limit} processors beyond the maximum of {limit} were left parked"
    if parked not in log.split("\n"):
        faults.append(f"no line '{parked}'")
    return faults + check_hobs(log, limit, counted), counted


PARK_MODES = {"halt": 1, "mwait": 2, "run": 3}
# The wait is a loop of a few instructions, and with MWAIT the routine it
# calls: the APs' IPs fall in one short run of code (two with MWAIT), runs
# being IPs no further than this apart.
PARK_GAP = 0x40
PARK_PLACES = {"mwait": 2, "run": 1}


def check_park(log, cpus, ids, park):
    faults = []
    modes = re.findall(r"^AP Loop Mode is (\d+)$", log, re.M)
    if modes != [str(PARK_MODES[park])]:
        faults.append(f"AP loop mode lines {modes}, expected [{PARK_MODES[park]}]")
    if park == "halt":
        return faults
    fills = len(re.findall(r"^ProcessorStartup: 5-Level Paging = \d+$", log, re.M))
    expected = 2 + (len(ids) + 1 if re.search(r"^VmMpProbe: done", log, re.M) else 0)
    if fills != expected:
        faults.append(f"the wake-up buffer was filled {fills} times, expected {expected}: "
                      "starts that must write the signal word went through INIT-SIPI-SIPI")
    ips = [cpus[i]["IP"] for i in range(1, len(ids)) if cpus[i].get("IP") is not None]
    if len(ips) != len(ids) - 1:
        faults.append("the monitor shows no IP for some AP")
    elif not parked_in_one_wait(ips, park):
        faults.append(f"the APs are not all in one wait outside the wake-up buffer: {list(map(hex, ips))}")
    return faults


def parked_in_one_wait(ips, park):
    ordered = sorted(ips)
    places = 1 + sum(1 for a, b in zip(ordered, ordered[1:]) if b - a > PARK_GAP)
    return not ordered or (places <= PARK_PLACES[park] and ordered[0] >= 0x100000)


def aps_settled(registers, ids, park):
    """Awake APs are sampled where they run: on a loaded host one may still be
    on its way from its last start to its wait when the BSP is done."""
    if park == "halt":
        return True
    cpus = parse_registers(registers)
    ips = [cpus[i]["IP"] for i in range(1, len(ids)) if cpus.get(i, {}).get("IP") is not None]
    return len(ips) == len(ids) - 1 and parked_in_one_wait(ips, park)


def check_machine(cpus, lapics, ids, record, counted=None, bsp_timer=False, park="halt"):
    faults = []
    bsp = cpus.get(0)
    if bsp is None or len(cpus) != len(ids):
        return [f"monitor shows {len(cpus)} processors, expected {len(ids)}"]
    idt_copies = set()
    for index in range(1, len(ids)):
        ap = cpus[index]
        name = f"CPU#{index} (APIC id {ids[index]})"
        if park == "halt" and ap["HLT"] != 1:
            faults.append(f"{name} is not halted")
        if park != "halt" and ap["HLT"] != 0:
            faults.append(f"{name} is halted, not waiting on its signal word")
        if ap["FLAGS"] is None or ap["FLAGS"] & 0x200:
            faults.append(f"{name} parks with interrupts on")
        if counted is not None and ids[index] not in counted:
            continue
        for reg in ("CR0", "CR3", "CR4", "EFER", "GDT"):
            if ap.get(reg) != bsp.get(reg):
                faults.append(f"{name} {reg}={ap.get(reg)} differs from the BSP's {bsp.get(reg)}")
        if ap["IDT"] is None or ap["IDT"][1] != bsp["IDT"][1] or ap["IDT"][0] == bsp["IDT"][0]:
            faults.append(f"{name} is not on a copy of the BSP's IDT: {ap['IDT']} (BSP {bsp['IDT']})")
        else:
            idt_copies.add(ap["IDT"][0])
            if record is not None and ap["IDT"][0] + ap["IDT"][1] + 1 != record:
                faults.append(f"{name}'s IDT copy does not lie directly before the MP record {record:#x}")
        lapic = lapics[ids[index]]
        if lapic["SPIV"] is None or lapic["SPIV"] & 0x1FF != 0x10F:
            faults.append(f"{name} SPIV {lapic['SPIV']}: not enabled with spurious vector 0x0F")
        if lapic["LVT0"] is None or lapic["LVT0"] & 0x10700 != 0x10700:
            faults.append(f"{name} LINT0 {lapic['LVT0']}: not masked ExtINT")
        if lapic["LVT1"] is None or lapic["LVT1"] & 0x10700 != 0x10400:
            faults.append(f"{name} LINT1 {lapic['LVT1']}: not masked NMI")
        if lapic["LVTT"] is None or not lapic["LVTT"] & 0x10000:
            faults.append(f"{name} timer {lapic['LVTT']}: not masked")
        bsp_lapic = lapics[ids[0]]
        if lapic["DCR"] != bsp_lapic["DCR"] or (lapic["LVTT"] or 0) & 0x200FF != (bsp_lapic["LVTT"] or 0) & 0x200FF \
                or lapic["INITIAL"] != bsp_lapic["INITIAL"]:
            faults.append(f"{name} timer divisor/vector/mode/initial count differ from the BSP's")
    if len(idt_copies) > 1:
        faults.append(f"the APs are on different IDT copies {sorted(map(hex, idt_copies))}")
    bsp_lapic = lapics[ids[0]]
    if bsp_timer and (bsp_lapic["DCR"] != 0x3 or (bsp_lapic["LVTT"] or 0) & 0x300FF != 0x30040 or
                      bsp_lapic["INITIAL"] != 0x12345):
        faults.append(f"the BSP's timer is not the probe's: {bsp_lapic}")
    if bsp_timer and bsp.get("EFER", 0) & 0x400 and not bsp["EFER"] & 0x800:
        faults.append("the BSP's EFER has no NXE, which the probe set")
    if bsp_lapic["LVT0"] is None or bsp_lapic["LVT0"] & 0x10700 != 0x00700:
        faults.append(f"BSP LINT0 {bsp_lapic['LVT0']}: not unmasked ExtINT (virtual wire)")
    if bsp_lapic["LVT1"] is None or bsp_lapic["LVT1"] & 0x10700 != 0x00400:
        faults.append(f"BSP LINT1 {bsp_lapic['LVT1']}: not unmasked NMI (virtual wire)")
    return faults


def boot(qemu, bios, extra, timeout, ids, park="halt"):
    until = re.compile(r"^VmDxeLoader: done", re.M)
    with tempfile.TemporaryDirectory() as tmp:
        debug_file = os.path.join(tmp, "debugcon.txt")
        monitor = os.path.join(tmp, "monitor.sock")
        start = time.monotonic()
        answers = {}
        with open(os.path.join(tmp, "stderr.txt"), "wb") as err:
            proc = subprocess.Popen(qemu_boot.qemu_command(qemu, bios, debug_file, extra, monitor),
                                    stdout=subprocess.DEVNULL, stderr=err)
            reached = False
            while proc.poll() is None and time.monotonic() - start < timeout:
                if until.search(qemu_boot.read_text(debug_file)):
                    reached = True
                    break
                time.sleep(0.2)
            if reached:
                # The loader's end halts the BSP; the APs halted before it.
                time.sleep(0.3)
                answers["registers"] = strip_monitor(qemu_boot.ask_monitor(monitor, "info registers -a"))
                for _ in range(40):
                    if aps_settled(answers["registers"], ids, park):
                        break
                    time.sleep(0.25)
                    answers["registers"] = strip_monitor(qemu_boot.ask_monitor(monitor, "info registers -a"))
                for apic in ids:
                    answers[apic] = strip_monitor(qemu_boot.ask_monitor(monitor, f"info lapic {apic}"))
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        log = qemu_boot.read_text(debug_file).replace("\r", "")
        err = qemu_boot.read_text(os.path.join(tmp, "stderr.txt"))
        return log, err, answers, reached, time.monotonic() - start


def main():
    ap = qemu_boot.boot_parser()
    ap.add_argument("--log")
    ap.add_argument("--max-cpus", type=int)
    ap.add_argument("--bsp-timer", action="store_true")
    ap.add_argument("--park", choices=sorted(PARK_MODES), default="halt")
    args = ap.parse_args()
    smp = args.extra[args.extra.index("-smp") + 1] if "-smp" in args.extra else "1"
    count, possible, ids = smp_topology(smp)
    log, err, answers, reached, took = boot(args.qemu, args.bios, args.extra, args.timeout, ids, args.park)
    faults = []
    if not reached:
        faults.append("the boot did not reach the DXE-loader stand-in's end")
    else:
        counted = None
        if args.max_cpus:
            limit_faults, counted = check_limit(log, count, ids, args.max_cpus)
            faults += limit_faults
        else:
            faults += check_log(log, count, possible, ids)
        cpus = parse_registers(answers["registers"])
        lapics = {apic: parse_lapic(answers[apic]) for apic in ids}
        faults += check_machine(cpus, lapics, ids, mp_record(log), counted, args.bsp_timer, args.park)
        faults += check_park(log, cpus, ids, args.park)
    text = log + ("\n[qemu stderr] " + err if err else "")
    for key, value in answers.items():
        text += f"\n[monitor {key}]\n{value}"
    if args.log:
        with open(args.log, "w") as f:
            f.write(text)
    print(f"{os.path.basename(args.bios)} {' '.join(args.extra)}: {took:.2f} s")
    return bootlog.report(text, faults)


if __name__ == "__main__":
    sys.exit(main())
