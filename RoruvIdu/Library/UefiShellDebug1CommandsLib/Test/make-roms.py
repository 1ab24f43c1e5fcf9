#!/usr/bin/env python3
"""Option-ROM files for the loadpcirom tests, made from one driver image.

    make-roms.py OUTDIR DRIVER COMPRESS_TOOL

Each ROM is a chain of images at multiples of 512 bytes: a ROM header
(0xAA55, size, and for EFI images the EFI fields), a PCI data structure
("PCIR", length, code type, last-image bit), then the code. Compressed EFI
images are made with the project's encoder (COMPRESS_TOOL).
"""
import os
import struct
import subprocess
import sys
import tempfile

UNIT = 512
EFI_OFFSET = 0x40
PCIR_OFFSET = 0x1C


def pad(data):
    return data + bytes(-len(data) % UNIT)


def pcir(length_units, code_type, last):
    # signature, vendor, device, device list, structure length, revision,
    # class code (3 bytes), image length, code revision, code type,
    # indicator, max runtime size
    return struct.pack("<4sHHHHB3sHHBBH", b"PCIR", 0x1AF4, 0x1000, 0, 0x18, 3, b"\x00\x00\x02",
                       length_units, 1, code_type, 0x80 if last else 0, 0)


def efi_image(code, *, compression=0, last=True, subsystem=0x0B, length_units=None, signature=0xAA55,
              pcir_offset=PCIR_OFFSET, cut=None):
    body = bytearray(EFI_OFFSET) + code
    init_units = (len(body) + UNIT - 1) // UNIT
    units = init_units if length_units is None else length_units
    struct.pack_into("<HHIHHH", body, 0, signature, init_units, 0x0EF1, subsystem, 0x8664, compression)
    struct.pack_into("<HH", body, 0x16, EFI_OFFSET, pcir_offset)
    if pcir_offset + 0x18 <= EFI_OFFSET:
        body[pcir_offset:pcir_offset + 0x18] = pcir(units, 3, last)
    data = pad(bytes(body))
    return data if cut is None else data[:cut]


def legacy_image(last=False):
    body = bytearray(UNIT)
    struct.pack_into("<HB", body, 0, 0xAA55, 1)
    body[3:6] = b"\xcb\x90\x90"  # retf: an option ROM that does nothing
    struct.pack_into("<H", body, 0x18, PCIR_OFFSET)
    body[PCIR_OFFSET:PCIR_OFFSET + 0x18] = pcir(1, 0, last)
    return bytes(body)


def compressed(tool, data):
    with tempfile.TemporaryDirectory() as work:
        source, target = os.path.join(work, "in"), os.path.join(work, "out")
        open(source, "wb").write(data)
        subprocess.run([tool, "c", source, target], check=True, stdout=subprocess.DEVNULL)
        return open(target, "rb").read()


def main():
    out, driver, tool = sys.argv[1:4]
    code = open(driver, "rb").read()
    packed = compressed(tool, code)
    roms = {
        # One plain EFI driver.
        "plain.rom": efi_image(code),
        # A legacy image, then a compressed EFI driver: image 1 loads.
        "mixed.rom": legacy_image() + efi_image(packed, compression=1),
        # Two drivers in one ROM, the first compressed.
        "two.rom": efi_image(packed, compression=1, last=False) + efi_image(code),
        # No ROM signature at all.
        "badsig.rom": efi_image(code, signature=0x1234),
        # A compression type the command does not know: skipped silently.
        "comp2.rom": efi_image(code, compression=2),
        # An image of length 0 that is not the last: the walk must stop.
        "zerolen.rom": efi_image(code, last=False, length_units=0) + efi_image(code),
        # The header cut short, and a PCI data structure past the end.
        "short.rom": efi_image(code)[:0x10],
        "farpcir.rom": efi_image(code, pcir_offset=0xFFFC),
        # An image length that runs past the end of the file.
        "long.rom": efi_image(code, length_units=0x7FFF),
        # Compressed data the decompress protocol must reject.
        "badcomp.rom": efi_image(bytes(range(256)) * 4, compression=1),
        # A ROM of nothing.
        "empty.rom": b"",
    }
    for name, data in roms.items():
        open(os.path.join(out, name), "wb").write(data)
    # On read-only media: the same ROM as plain.rom, in a file that cannot be
    # opened for writing.
    ro = os.path.join(out, "ro-plain.rom")
    open(ro, "wb").write(roms["plain.rom"])
    os.chmod(ro, 0o444)


if __name__ == "__main__":
    main()
