#!/usr/bin/env python3
"""Packs early-phase PE images into a boot volume for a host run of the core.

  pe_volume.py DESCRIPTION.json OUTPUT.fv

The description names the volume's base, its a-priori list and its files:
  {"base": ADDRESS, "images": DIR, "fvtool": PATH, "objdump": PATH,
   "apriori": [GUID...],
   "files": [{"name": GUID, "image": NAME | null, "type": "peim" | "pei_core",
              "depex": EXPR (optional)}, ...]}

A file without an image holds one raw section: a stand-in the host serves.

In a Linux process SIDT does not fault: the kernel answers it with a value
of its own, so an image would never find the services pointer below the
machine model's IDT. Each SIDT of an image (found by the disassembler) has
its opcode 0F 01 displaced to UD0 (0F FF), which traps, and the host's trap
carries it out against the model. Nothing else of an image changes.
"""

import json
import os
import re
import struct
import subprocess
import sys


def fail(text):
    print(f"pe_volume: {text}", file=sys.stderr)
    sys.exit(1)


def image_layout(data):
    """Image base and the (rva, size, file offset) of each section."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
        fail("not a PE image")
    sections, opt_size = struct.unpack_from("<HxxxxxxxxxxxxH", data, pe + 6)
    opt = pe + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    base = struct.unpack_from("<I", data, opt + 28)[0] if magic == 0x10B else \
        struct.unpack_from("<Q", data, opt + 24)[0]
    table = []
    for i in range(sections):
        vsize, rva, rsize, raw = struct.unpack_from("<IIII", data, opt + opt_size + 40 * i + 8)
        table.append((rva, min(vsize or rsize, rsize), raw))
    return base, table


def displace_sidt(path, objdump, out_path):
    data = bytearray(open(path, "rb").read())
    base, table = image_layout(data)
    listing = subprocess.run([objdump, "-d", path], check=True, capture_output=True, text=True).stdout
    count = 0
    for line in listing.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+((?:[0-9a-f]{2} )+)\s*sidt", line)
        if not m:
            continue
        rva = int(m.group(1), 16) - base
        raw = bytes.fromhex(m.group(2))
        at = raw.find(b"\x0f\x01")
        offset = next((off + rva - start for start, size, off in table if start <= rva < start + size), None)
        if at < 0 or offset is None or data[offset:offset + len(raw)] != raw:
            fail(f"{path}: SIDT at {rva:#x} is not where the listing says")
        data[offset + at + 1] = 0xFF
        count += 1
    open(out_path, "wb").write(data)
    return count


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    desc = json.load(open(argv[1]))
    work = os.path.dirname(os.path.abspath(argv[2]))
    files = []
    for f in desc["files"]:
        sections = []
        if f.get("depex"):
            sections.append({"type": "pei_depex", "expr": f["depex"]})
        if f.get("image"):
            source = os.path.join(desc["images"], f["image"] + ".efi")
            if not os.path.exists(source):
                fail(f"no image {source}")
            patched = os.path.join(work, f["image"] + ".efi")
            displace_sidt(source, desc["objdump"], patched)
            sections.append({"type": "pe32", "xip": True, "align": 64, "file": patched})
            sections.append({"type": "ui", "text": f["image"]})
        else:
            sections.append({"type": "raw", "text": "host"})
        # No data checksum: images running in place write their own data.
        files.append({"name": f["name"], "type": f.get("type", "peim"), "checksum": False,
                      "sections": sections})
    volume = {"base": desc["base"], "apriori": desc.get("apriori", []), "files": files}
    volume_json = os.path.join(work, "volume.json")
    json.dump(volume, open(volume_json, "w"), indent=1)
    return subprocess.run([sys.executable, desc["fvtool"], volume_json, argv[2]]).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
