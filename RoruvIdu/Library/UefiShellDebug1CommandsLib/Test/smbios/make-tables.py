#!/usr/bin/env python3
"""SMBIOS tables for smbiosview's tests, written as `dmidecode --dump-bin`
files: the entry point at offset 0, the structure table at 0x20, the entry
point's table address pointing at 0x20. Both the runner (--smbios) and
`dmidecode --from-dump` read them.

    make-tables.py OUTDIR      writes every table below as OUTDIR/NAME.bin
"""
import struct
import sys


def structure(stype, handle, formatted, strings=()):
    """One structure: header, formatted bytes after the header, strings."""
    body = bytes([stype, 4 + len(formatted)]) + struct.pack('<H', handle) + bytes(formatted)
    if strings:
        area = b''.join(s.encode() + b'\0' for s in strings) + b'\0'
    else:
        area = b'\0\0'
    return body + area


def raw(stype, length, handle, formatted, area):
    """A structure with a formatted length and string area as given."""
    return bytes([stype, length]) + struct.pack('<H', handle) + bytes(formatted) + area


def end(handle):
    return structure(127, handle, b'')


def checksum(data):
    return (-sum(data)) & 0xFF


def entry2(major, minor, table, count, max_struct=None):
    ep = bytearray(0x1F)
    ep[0:4] = b'_SM_'
    ep[5] = 0x1F
    ep[6], ep[7] = major, minor
    struct.pack_into('<H', ep, 8, max_struct or max(64, 0))
    ep[0x10:0x15] = b'_DMI_'
    struct.pack_into('<H', ep, 0x16, len(table))
    struct.pack_into('<I', ep, 0x18, 0x20)
    struct.pack_into('<H', ep, 0x1C, count)
    ep[0x1E] = (major << 4) | (minor & 0xF)
    ep[0x15] = checksum(ep[0x10:0x1F])
    ep[4] = checksum(ep)
    return bytes(ep)


def entry3(major, minor, table, max_size=None):
    ep = bytearray(0x18)
    ep[0:5] = b'_SM3_'
    ep[6] = 0x18
    ep[7], ep[8] = major, minor
    ep[0xA] = 1
    struct.pack_into('<I', ep, 0x0C, len(table) if max_size is None else max_size)
    struct.pack_into('<Q', ep, 0x10, 0x20)
    ep[5] = checksum(ep)
    return bytes(ep)


def dump(ep, table):
    return ep + b'\0' * (0x20 - len(ep)) + table


def p16(v):
    return struct.pack('<H', v)


def p32(v):
    return struct.pack('<I', v)


def p64(v):
    return struct.pack('<Q', v)


def bios(handle, length, ext_size=0x4010):
    f = bytes([1, 2]) + p16(0xE800) + bytes([3, 0x3F]) + p64(0x0000000008099E90)
    f += bytes([0x03, 0x1D, 2, 7, 0xFF, 0xFF]) + p16(ext_size)
    return structure(0, handle, f[:length - 4], ['Tessel Vendor', 'v1.2.3', '12/27/2026'])


def system(handle):
    f = bytes([1, 2, 3, 4]) + bytes(range(0x10, 0x20)) + bytes([6, 5, 6])
    return structure(1, handle, f, ['Maker', 'Model Nine', 'Rev A', 'SN-0001', 'SKU-7', 'Family F'])


def baseboard(handle):
    f = bytes([1, 2, 3, 4, 5, 0x09, 6]) + p16(0x0003) + bytes([0x0A, 0])
    return structure(2, handle, f, ['Board Maker', 'Board X', 'B1', 'BSN', 'Tag', 'Slot 1'])


def enclosure(handle, sku=True):
    f = bytes([1, 0x83, 2, 3, 4, 3, 3, 3, 3]) + p32(0x11223344) + bytes([2, 1, 0, 0])
    if sku:
        f += bytes([4])
    return structure(3, handle, f, ['Case Maker', 'C1', 'CSN', 'Case Tag'])


def processor(handle, family=0xBF, family2=0, length=0x30):
    f = bytes([1, 3, family, 2]) + p64(0x178BFBFF000306A9) + bytes([3, 0x8A]) + p16(100) + p16(3000) + p16(2400)
    f += bytes([0x41, 0x2C]) + p16(0x0007) + p16(0x0008) + p16(0xFFFF) + bytes([4, 5, 6, 4, 4, 8])
    f += p16(0x00EC) + p16(family2) + p16(4) + p16(4) + p16(8)
    return structure(4, handle, f[:length - 4], ['CPU0', 'Chip Maker', 'Model 7 CPU', 'PSN', 'PTag', 'PPart'])


def cache(handle):
    f = bytes([1]) + p16(0x0180) + p16(0x0020) + p16(0x0020) + p16(0x0002) + p16(0x0002) + bytes([0, 5, 4, 7])
    f += p32(32) + p32(32)
    return structure(7, handle, f, ['L1 Cache'])


def port(handle):
    return structure(8, handle, bytes([1, 0x0F, 2, 0x0F, 0x0D]), ['J1', 'Keyboard'])


def slot(handle, peers=1, peer_count=None):
    f = bytes([1, 0xB6, 0x0D, 3, 4]) + p16(1) + bytes([0x04, 0x01]) + p16(0) + bytes([3, 0x10, 16])
    f += bytes([peers if peer_count is None else peer_count])
    for i in range(peers):
        f += p16(i) + bytes([4 + i, 0x08, 8])
    return structure(9, handle, f, ['PCIE Slot 1'])


def onboard(handle):
    return structure(10, handle, bytes([0x83, 1, 0x05, 2]), ['On-board video', 'LAN'])


def oem(handle):
    return structure(11, handle, bytes([2]), ['OEM one', 'OEM two'])


def language(handle):
    return structure(13, handle, bytes([1, 0]) + bytes(15) + bytes([1]), ['en|US|iso8859-1'])


def memarray(handle):
    f = bytes([3, 3, 3]) + p32(0x80000000) + p16(0xFFFE) + p16(2) + p64(0x200000000)
    return structure(16, handle, f)


def memdevice(handle, length=0x54):
    f = p16(0x1000) + p16(0xFFFE) + p16(72) + p16(64) + p16(0x2000) + bytes([9, 0, 1, 2, 0x1A]) + p16(0x0080)
    f += p16(2666) + bytes([3, 4, 5, 6, 2]) + p32(0) + p16(2666) + p16(1200) + p16(1200) + p16(1200)
    f += bytes([3]) + p16(0x0004) + bytes([0]) + p16(0x2C80) + p16(0x1234) + p16(0) + p16(0)
    f += p64(0) + p64(0x100000000) + p64(0) + p64(0x100000000)
    return structure(17, handle, f[:length - 4], ['DIMM 0', 'BANK 0', 'Mem Maker', 'MSN', 'MTag', 'MPart'])


def mapped(handle):
    f = p32(0) + p32(0x3FFFFF) + p16(0x1000) + bytes([1]) + p64(0) + p64(0)
    return structure(19, handle, f)


def device_mapped(handle):
    f = p32(0) + p32(0x3FFFFF) + p16(0x1100) + p16(0x1300) + bytes([1, 0xFF, 0xFF]) + p64(0x100000000) + p64(0x1FFFFFFFF)
    return structure(20, handle, f)


def boot(handle, status=0):
    return structure(32, handle, bytes(6) + bytes([status]))


def voltage(handle):
    f = bytes([1, 0x67]) + p16(0x8000) * 5 + p32(0) + p16(0x8000)
    return structure(26, handle, f, ['CPU Core'])


def power_supply(handle):
    f = bytes([1, 1, 2, 3, 4, 5, 6, 7]) + p16(500) + p16((8 << 10) | (3 << 7) | (4 << 3) | 0x2) + p16(0xFFFF) * 3
    return structure(39, handle, f, ['PSU bay', 'PSU', 'PSU Maker', 'PSSN', 'PSTag', 'PSPart', '1.0'])


def event_log(handle, method=3, address=0):
    f = p16(0x100) + p16(0) + p16(0x10) + bytes([method, 1]) + p32(7) + p32(address) + bytes([1, 2, 2])
    f += bytes([0x01, 0x00, 0x17, 0x04])
    return structure(15, handle, f)


def additional(handle, entries):
    f = bytes([len(entries)])
    for e in entries:
        f += e
    return structure(40, handle, f, ['Extra'])


def channel(handle, count, records):
    f = bytes([3, 5, count]) + b''.join(bytes([l]) + p16(h) for l, h in records)
    return structure(37, handle, f)


def controller(handle, power=0x0A, count=2):
    f = bytes([3, 0x08, 3, 3, power]) + p16(0x0007) + p16(0x0500) + bytes([0x01, count])
    f += b''.join(p16(0x0600 + i) for i in range(min(count, 2))) + bytes([0x08])
    return structure(5, handle, f)


def module(handle, size=0x0B):
    return structure(6, handle, bytes([1, 0x01, 60]) + p16(0x0108) + bytes([size, 0x8B, 0]), ['SIMM1'])


def tables():
    """NAME -> dump bytes."""
    out = {}

    # A 2.7 table with a structure of most types the printer decodes.
    t = b''.join([bios(0, 0x18), system(1), baseboard(2), enclosure(3), processor(4), cache(7), port(8),
                  slot(9, peers=0, peer_count=0), onboard(10), oem(11), language(13), event_log(0x0F01, method=1), memarray(0x1000),
                  memdevice(0x1100, 0x28), mapped(0x1300), device_mapped(0x1400), voltage(0x1A00),
                  power_supply(0x2700), boot(0x2000), end(0xFEFF)])
    out['v27'] = dump(entry2(2, 7, t, 20), t)

    # A 3.2 table behind a 3.0 entry point, the later fields of each type.
    t = b''.join([bios(0, 0x1A), processor(4, family=0xFE, family2=0x101, length=0x30), slot(9, peers=2),
                  memdevice(0x1100, 0x54), channel(0x2500, 2, [(1, 0x1100), (2, 0x1101)]),
                  additional(0x2800, [bytes([6]) + p16(4) + bytes([5, 1, 0xAB])]), end(0xFEFF)])
    out['v32'] = dump(entry3(3, 2, t), t)

    # A 2.3 table: the version gates of types 0 and 4.
    t = b''.join([bios(0, 0x18), processor(4, family=0xFE, family2=0x101, length=0x28), controller(5),
                  module(6), end(0xFEFF)])
    out['v23'] = dump(entry2(2, 3, t, 5), t)

    # Damaged tables.
    # A 3.0 table with no end structure.
    t = b''.join([bios(0, 0x18), system(1)])
    out['noend3'] = dump(entry3(3, 0, t), t)
    # The last structure's strings run to the end of the table unterminated.
    t = bios(0, 0x18) + raw(1, 0x08, 1, bytes([1, 2, 3, 4]), b'unterminated')
    out['unterminated'] = dump(entry2(2, 8, t, 2), t)
    # A formatted length below the header.
    t = bios(0, 0x18) + raw(2, 0x02, 2, b'', b'\0\0') + end(0xFEFF)
    out['shortlen'] = dump(entry2(2, 8, t, 3), t)
    # Counts that pass the formatted area, shifts of 255, zero-length entries.
    t = b''.join([controller(5, power=0xFF, count=0xFF), module(6, size=0x7C), slot(9, peers=1, peer_count=0xFF),
                  channel(0x2500, 0xFF, [(1, 0x1100)]),
                  additional(0x2800, [bytes([0, 0, 0, 0, 0])]),
                  structure(3, 3, bytes([1, 0x03, 2, 3, 4, 3, 3, 3, 3]) + p32(0) + bytes([2, 1, 0xFF, 0xFF, 1])),
                  event_log(0x0F00), structure(42, 0x2A00, bytes([0x40, 0xF0, 1, 2])), end(0xFEFF)])
    out['counts'] = dump(entry3(3, 2, t), t)
    # The entry point claims more structures than the chain reaches; a
    # repeated handle.
    t = b''.join([system(1), baseboard(1), enclosure(3), end(0xFEFF)])
    out['extra'] = dump(entry2(2, 8, t, 6), t)
    # Entry points that claim more table than there is: the 2.x table ends
    # with the file, before its end structure; the 3.0 one has its end
    # structure well inside its maximum size.
    t = b''.join([bios(0, 0x18), system(1)])
    ep = bytearray(entry2(2, 8, t, 5))
    struct.pack_into('<H', ep, 0x16, 0x400)
    out['long2'] = dump(bytes(ep), t)
    t = b''.join([bios(0, 0x18), end(0xFEFF)])
    out['long3'] = dump(entry3(3, 0, t, max_size=0x1000), t)
    return out


def main():
    outdir = sys.argv[1]
    for name, data in tables().items():
        with open(f'{outdir}/{name}.bin', 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
