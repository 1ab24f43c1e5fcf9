#!/usr/bin/env python3
# Writes crafted.dump: configuration spaces in the listing tool's "-xxxx"
# text form for what this machine's own functions do not show: a
# multi-function device, a PCI Express root port with a slot and AER, ACS
# and TPH extended capabilities, an endpoint whose PCI Express capability
# sits at the top of the header and whose extended list loops, a function
# whose capability list loops, and a function on a second segment.
import sys


def put(space, at, value, size):
    for i in range(size):
        space[at + i] = (value >> (8 * i)) & 0xFF


def header(size, vendor, device, command, status, rev, prog, sub, base, htype=0):
    f = bytearray(size)
    put(f, 0, vendor, 2)
    put(f, 2, device, 2)
    put(f, 4, command, 2)
    put(f, 6, status, 2)
    f[8], f[9], f[10], f[11], f[14] = rev, prog, sub, base, htype
    return f


def ext(f, at, cap_id, version, next_at):
    put(f, at, (next_at << 20) | (version << 16) | cap_id, 4)


functions = []

# 00:1f: three functions of one device (ISA bridge, AHCI, SMBus).
f = header(256, 0x8086, 0x2918, 0x0107, 0x9310, 2, 0, 1, 6, 0x80)
f[0x34], f[0x40], f[0x41] = 0x40, 0x09, 0x00
functions.append(("00:1f.0 crafted ISA bridge", f))
f = header(256, 0x8086, 0x2922, 0x0407, 0x02B0, 2, 1, 6, 1)
put(f, 0x10, 0xC001, 4)
put(f, 0x24, 0xFEBD5000, 4)
f[0x34], f[0x80], f[0x81], f[0x70], f[0x71], f[0xA8] = 0x80, 0x05, 0x70, 0x01, 0xA8, 0x12
functions.append(("00:1f.2 crafted SATA AHCI", f))
f = header(256, 0x8086, 0x2930, 0x0155, 0x4A80, 2, 0, 5, 0x0C)
put(f, 0x20, 0x0701, 4)
functions.append(("00:1f.3 crafted SMBus", f))

# 00:1c.0: a root port with a slot.
f = header(4096, 0x8086, 0x2940, 0x0407, 0x0010, 2, 0, 4, 6, 0x01)
f[0x19], f[0x1A], f[0x34] = 2, 2, 0x40
c = 0x40
f[c], f[c + 1] = 0x10, 0x80
put(f, c + 0x02, 0x0142, 2)      # version 2, root port, slot implemented
put(f, c + 0x04, 0x00008001, 4)  # 256-byte payload, role-based errors
put(f, c + 0x08, 0x0027, 2)
put(f, c + 0x0A, 0x0010, 2)
put(f, c + 0x0C, 0x02316C12, 4)  # port 2, 5 GT/s, x1, L0s and L1
put(f, c + 0x10, 0x0042, 2)
put(f, c + 0x12, 0x3011, 2)
put(f, c + 0x14, 0x00B2007F, 4)  # every slot feature, slot 22
put(f, c + 0x18, 0x10F8, 2)
put(f, c + 0x1A, 0x0040, 2)
put(f, c + 0x1C, 0x0008, 2)
f[0x80], f[0x81] = 0x05, 0x00
ext(f, 0x100, 0x0001, 1, 0x150)
put(f, 0x104, 0x00100000, 4)
put(f, 0x10C, 0x00060011, 4)
put(f, 0x110, 0x00000001, 4)
put(f, 0x114, 0x00002000, 4)
put(f, 0x118, 0x000000A0, 4)
ext(f, 0x150, 0x000D, 1, 0x180)
put(f, 0x154, 0x003F, 2)
put(f, 0x156, 0x0001, 2)
ext(f, 0x180, 0x0017, 1, 0)
put(f, 0x184, 0x00040005, 4)
put(f, 0x188, 0x0001, 2)
put(f, 0x18C, 0x11223344, 4)
put(f, 0x190, 0x55667788, 4)
functions.append(("00:1c.0 crafted PCI Express root port", f))

# 01:00.0: PCI Express capability at 0xF0, registers running past the
# header; an extended list 0x100 -> 0x200 -> 0x100 and a vendor-specific
# capability that claims 0xFFF bytes.
f = header(4096, 0x1B36, 0x0010, 0x0002, 0x0010, 2, 2, 8, 1)
f[0x34], f[0xF0], f[0xF1] = 0xF0, 0x10, 0x00
put(f, 0xF2, 0x0002, 2)
put(f, 0xF4, 0x00008FC1, 4)
put(f, 0xF8, 0x2810, 2)
put(f, 0xFC, 0x6C43, 2)
ext(f, 0x100, 0x0003, 1, 0x200)
put(f, 0x104, 0x89ABCDEF, 4)
put(f, 0x108, 0x01234567, 4)
ext(f, 0x200, 0x000B, 1, 0x100)
put(f, 0x204, 0xFFF00001, 4)
functions.append(("01:00.0 crafted high PCI Express capability", f))

# 02:00.0: behind the root port; capabilities 0x40 -> 0x50 -> 0x40.
f = header(256, 0x1AF4, 0x1041, 0x0006, 0x0010, 1, 0, 0, 2)
put(f, 0x10, 0xFE000000, 4)
put(f, 0x14, 0xFE00100C, 4)
put(f, 0x18, 0x00000001, 4)
f[0x34], f[0x40], f[0x41], f[0x50], f[0x51] = 0x40, 0x05, 0x50, 0x11, 0x40
functions.append(("02:00.0 crafted looping capabilities", f))

# 0001:00:02.0: the only function of segment 1.
f = header(256, 0x8086, 0x100E, 0x0007, 0x0000, 3, 0, 0, 2)
put(f, 0x10, 0xF0000000, 4)
functions.append(("0001:00:02.0 crafted second segment", f))

# 03:00.0 and 03:01.0: a base class the class tree does not name, and a USB
# controller with a programming interface it does not name.
f = header(256, 0x1234, 0x0001, 0x0000, 0x0000, 0, 0, 0, 0x14, 0x80)
functions.append(("03:00.0 crafted unnamed class", f))
f = header(256, 0x1234, 0x0002, 0x0000, 0x0000, 0, 0x40, 3, 0x0C)
functions.append(("03:01.0 crafted unnamed interface", f))

out = []
for name, data in functions:
    out.append(name)
    for at in range(0, len(data), 16):
        out.append("%02x: " % at + " ".join("%02x" % b for b in data[at:at + 16]))
    out.append("")
open(sys.argv[1] if len(sys.argv) > 1 else "crafted.dump", "w").write("\n".join(out) + "\n")
