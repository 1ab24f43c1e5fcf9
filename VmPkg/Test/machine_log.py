"""Checks a boot with the machine start-up module against what QEMU's
command line implies: the RAM QEMU gives below and above 4 GB, the windows
and reservations of the machine type, the processor counts, the MTRRs the
DXE-loader stand-in printed, and, when the monitor was asked, QEMU's own
view of the configuration-space and power-management regions ("[mtree]"
lines of `info mtree`)."""

import re

import configdb_log

MB = 1 << 20
GB = 1 << 30
UC, WB = 0, 6
FIXED = [(0x250, 0x0, 0x10000), (0x258, 0x80000, 0x4000), (0x259, 0xA0000, 0x4000)] + \
    [(0x268 + i, 0xC0000 + i * 0x8000, 0x1000) for i in range(8)]


def parse_args(args):
    """machine, memory in bytes, processors, possible processors, fw_cfg
    files named on the command line (name -> text or None for a file)."""
    machine, mem, smp, maxcpus, files = "pc", 128 * MB, 1, None, {}
    for i, a in enumerate(args[:-1]):
        v = args[i + 1]
        if a == "-machine":
            machine = v.split(",")[0]
        elif a == "-m":
            size = v.split(",")[0]
            m = re.match(r"^(\d+)([MGK]?)$", size)
            unit = {"": MB, "M": MB, "G": GB, "K": 1024}[m.group(2)]
            mem = int(m.group(1)) * unit
        elif a == "-smp":
            parts = v.split(",")
            smp = int(parts[0])
            for p in parts[1:]:
                if p.startswith("maxcpus="):
                    maxcpus = int(p.split("=")[1])
        elif a == "-fw_cfg":
            kv = dict(p.split("=", 1) for p in v.split(","))
            files[kv.get("name")] = kv.get("string")
    return machine, mem, smp, maxcpus or smp, files


def ram_split(machine, mem):
    # QEMU 7.2's split of RAM around the 32-bit PCI hole.
    if machine == "q35":
        low = 0x80000000 if mem >= 0xB0000000 else mem
    else:
        low = 0xC0000000 if mem >= 0xE0000000 else mem
    return low, mem - low


def mtrr_type(regs, address):
    deftype = regs.get(0x2FF, 0)
    if not deftype & (1 << 11):
        return UC
    if deftype & (1 << 10) and address < MB:
        for msr, base, size in FIXED:
            if base <= address < base + 8 * size:
                return (regs.get(msr, 0) >> (8 * ((address - base) // size))) & 0xFF
    types = set()
    for i in range(regs.get(0xFE, 0) & 0xFF):
        b, m = regs.get(0x200 + 2 * i, 0), regs.get(0x201 + 2 * i, 0)
        if m & 0x800 and (address & m & ~0xFFF) == (b & m & ~0xFFF):
            types.add(b & 0xFF)
    if not types:
        return deftype & 0xFF
    if UC in types:
        return UC
    if types == {4, 6}:
        return 4
    return types.pop() if len(types) == 1 else None


def check_machine(log, args):
    faults = []
    machine, mem, smp, maxcpus, files = parse_args(args)
    low, high = ram_split(machine, mem)
    mtree = [line[len("[mtree] "):] for line in log.lines if line.startswith("[mtree] ")]
    x64 = log.index(r"^SEC: X64 reset") is not None
    # QEMU rounds a size that is not a multiple of its page size up; its
    # own tree says where its RAM really ends.
    seen = {}
    for line in mtree:
        m = re.match(r"^\s*([0-9a-f]{16})-([0-9a-f]{16}) \(prio \d+, ram\): alias (ram-(?:below|above)-4g)", line)
        if m and m.group(3) not in seen:
            seen[m.group(3)] = int(m.group(2), 16) + 1 - int(m.group(1), 16)
    if mtree:
        if "ram-below-4g" not in seen:
            faults.append("QEMU's memory tree shows no RAM below 4 GB")
        else:
            tree_low, tree_high = seen["ram-below-4g"], seen.get("ram-above-4g", 0)
            if tree_low + tree_high - mem not in range(0, 2 * MB):
                faults.append(f"QEMU's RAM {tree_low + tree_high:#x} is not the -m size {mem:#x}")
            low, high = tree_low, tree_high
    ram = sorted((f["start"], f["length"]) for f in log.hobs_of("RESOURCE") if f.get("type") == 0)
    want = [(0, 0xA0000), (MB, low - MB)] + ([(4 * GB, high)] if high else [])
    if ram != sorted(want):
        faults.append(f"RAM resources {[(hex(a), hex(b)) for a, b in ram]}, QEMU has "
                      f"{[(hex(a), hex(b)) for a, b in want]}")
    res = {(f["type"], f["start"], f["length"]) for f in log.hobs_of("RESOURCE")}
    q35 = machine == "q35"
    if q35:
        pci32 = 0xC0000000
    else:
        # i440FX: the hole is the largest power of two that fits above low RAM.
        pci32 = (1 << 32) - (1 << (((1 << 32) - low).bit_length() - 1))
    mmio = [(0xA0000, 0x60000), (pci32, 0xFC000000 - pci32), (0xFEC00000, 0x1000), (0xFED00000, 0x400),
            (0xFEE00000, 0x100000)] + ([(0xFED1C000, 0x4000)] if q35 else [])
    for base, length in mmio:
        if (1, base, length) not in res:
            faults.append(f"no memory-mapped I/O resource [{base:#x}, +{length:#x})")
    io = (0x6000, 0xA000) if q35 else (0xC000, 0x4000)
    if (2, io[0], io[1]) not in res:
        faults.append(f"no I/O port resource [{io[0]:#x}, +{io[1]:#x})")
    if q35:
        if (5, 0xB0000000, 0x10000000) not in res:
            faults.append("no reserved resource for the PCI Express window")
        if not any(f["base"] == 0xB0000000 and f["length"] == 0x10000000 and f["type"] == 0
                   for f in log.hobs_of("MEMALLOC")):
            faults.append("no reserved allocation for the PCI Express window")
    if not [f for k, f in log.hobs if f.get("hobtype") == 6]:
        faults.append("no CPU HOB")

    # Permanent memory: the top of low RAM, below the S3 reserve.
    m = re.search(r"PeiInstallPeiMemory MemoryBegin (0x[0-9A-Fa-f]+), MemoryLength (0x[0-9A-Fa-f]+)", log.text)
    s3 = log.index(r"^S3 support was detected on QEMU") is not None
    if m:
        base, length = int(m.group(1), 16), int(m.group(2), 16)
        top = low - ((0x80000 + maxcpus * 0x8000) if s3 else 0)
        if base + length != top or base < 0x1400000:
            faults.append(f"permanent memory [{base:#x}, +{length:#x}) does not end at {top:#x}")
    m = re.search(r"BootCpuCount=(\d+) mMaxCpuCount=(\d+)", log.text)
    if not m or (int(m.group(1)), int(m.group(2))) != (smp, maxcpus):
        faults.append(f"processor counts {m.groups() if m else None}, QEMU has {(smp, maxcpus)}")

    # MTRRs: RAM write-back, the legacy area and the 32-bit hole uncached.
    regs = {int(a, 16): int(b, 16) for a, b in re.findall(r"^MTRR (0x[0-9A-Fa-f]+) (0x[0-9A-Fa-f]+)", log.text, re.M)}
    cpu = next((args[i + 1] for i, a in enumerate(args[:-1]) if a == "-cpu"), "")
    if log.index(r"^MTRR none$") is not None:
        # QEMU's 32-bit default processor has no MTRRs; the module then
        # programs none.
        if log.index(r"^SEC: X64 reset") is not None or "+mtrr" in cpu:
            faults.append("the processor should have MTRRs")
    elif not regs:
        faults.append("the DXE-loader stand-in printed no MTRRs")
    else:
        uc32 = 0xB0000000 if q35 else pci32
        points = [(0, WB), (0x9F000, WB), (0xA0000, UC), (0xFF000, UC), (MB, WB), (low - 0x1000, WB),
                  (uc32, UC), (0xFFFFF000, UC)]
        if high:
            points += [(4 * GB, WB), (4 * GB + high - 0x1000, WB)]
        for address, kind in points:
            got = mtrr_type(regs, address)
            if got != kind:
                faults.append(f"MTRRs give {address:#x} type {got}, not {kind}")
        used = sum(1 for i in range(regs.get(0xFE, 0) & 0xFF) if regs.get(0x201 + 2 * i, 0) & 0x800)
        if used > (regs.get(0xFE, 0) & 0xFF) - 2:
            faults.append(f"{used} variable MTRRs used, two must stay free")

    if mtree:
        pm = "ich9-pm" if q35 else "piix4-pm"
        base = "0000000000000600" if q35 else "000000000000b000"
        if not any(line.strip().startswith(base) and line.rstrip().endswith(pm) for line in mtree):
            faults.append(f"QEMU shows no enabled {pm} region at {base}")
        if q35 and not any("00000000b0000000-00000000bfffffff" in line and line.rstrip().endswith("pcie-mmcfg-mmio")
                           for line in mtree):
            faults.append("QEMU shows no PCI Express configuration window at 0xB0000000")
    faults += check_tokens(log, args, machine, low, high, smp, maxcpus, files, pci32, x64)
    return faults


def aperture(first_non_address, size):
    rounded = (size + GB - 1) & ~(GB - 1)
    base = (first_non_address + GB - 1) & ~(GB - 1)
    align = 1 << (rounded.bit_length() - 1)
    return (base + align - 1) & ~(align - 1), rounded


def check_tokens(log, args, machine, low, high, smp, maxcpus, files, pci32, x64):
    """The values the module left in the configuration database HOB."""
    try:
        hobs = configdb_log.hob_list_bytes(log.text)
        live = configdb_log.guid_hobs(hobs, configdb_log.DATABASE_HOB)[0]
        token = lambda n: configdb_log.token_value(live, n)  # noqa: E731
    except (ValueError, IndexError) as e:
        return [f"no configuration database in the HOB dump: {e}"]
    q35 = machine == "q35"
    s3 = not any("disable_s3=1" in a for a in args)
    want = {1: int(s3), 8: smp, 9: maxcpus, 10: 0x29C0 if q35 else 0x1237,
            11: 0x6000 if q35 else 0xC000, 12: 0xA000 if q35 else 0x4000,
            13: pci32, 14: 0xFC000000 - pci32}
    flag = {"y": 1, "1": 1, "n": 0, "0": 0}
    for number, name in ((4, "opt/kiva/PcdPropertiesTableEnable"), (6, "opt/kiva/PcdSetNxForStack")):
        text = files.get(name)
        want[number] = flag.get(text, 0) if text is not None else 0
    if x64:
        size = 32 * GB
        text = files.get("opt/kiva/X-PciMmio64Mb")
        if text is not None and len(text) < 8:
            digits = re.match(r"^[ \t]*0*(\d*)", text).group(1)
            size = int(digits or "0") << 20
        if size:
            want[15], want[16] = aperture(4 * GB + high, size)
        else:
            want[16] = 0
    faults = []
    for number, value in sorted(want.items()):
        got = token(number)
        if got != value:
            faults.append(f"token {number} is {got:#x}, the command line implies {value:#x}")
    return faults
