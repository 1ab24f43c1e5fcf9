"""What a boot's log can be checked against, read from the images that went
into its flash: for every file of the flash description (images/<name>.json
next to the .fd) that holds an image, the name the core prints for it, how it
was stored (PE32 or TE) and the header fields that place it.

The name comes from llvm-readobj's view of the image's CodeView record, so
the core's reading of the record is compared with an independent one.
"""

import os
import re
import struct
import subprocess

READOBJ = "llvm-readobj-19"


def _u16(data, off):
    return struct.unpack_from("<H", data, off)[0]


def _u32(data, off):
    return struct.unpack_from("<I", data, off)[0]


def load_name(pdb_path):
    """The name the core's load message gives a CodeView path: the part
    after the last '\\' or '/', up to its first '.', and ".efi"."""
    base = re.split(r"[\\/]", pdb_path)[-1]
    return base.split(".", 1)[0] + ".efi"


def readobj_pdb_name(path):
    """PDBFileName of the image's CodeView record as llvm-readobj reports
    it, or None."""
    out = subprocess.run([READOBJ, "--coff-debug-directory", path], capture_output=True,
                         text=True, check=True).stdout
    m = re.search(r"PDBFileName: (.*)$", out, re.M)
    return m.group(1).strip() if m else None


def pe_layout(data):
    """The fields of a PE32 or PE32+ image that place it and its CodeView
    record: entry point RVA, the bytes a TE header replaces, the section
    alignment, the sections as (rva, raw size) and the debug entries as
    (type, rva, size), with the debug directory's own (rva, size)."""
    pe = _u32(data, 0x3C)
    nsections, opt_size = _u16(data, pe + 6), _u16(data, pe + 20)
    opt = pe + 24
    dirs = opt + (96 if _u16(data, opt) == 0x10B else 112)
    sections = []
    for i in range(nsections):
        s = opt + opt_size + 40 * i
        _, vaddr, rsize, raddr = struct.unpack_from("<IIII", data, s + 8)
        sections.append((vaddr, rsize, raddr))
    debug_rva, debug_size = struct.unpack_from("<II", data, dirs + 6 * 8)
    entries = []

    def file_offset(rva):
        for vaddr, rsize, raddr in sections:
            if vaddr <= rva < vaddr + rsize:
                return raddr + rva - vaddr
        return None

    at = file_offset(debug_rva) if debug_size else None
    if at is not None:
        for n in range(debug_size // 28):
            _, _, _, _, kind, size, rva, _ = struct.unpack_from("<IIHHIIII", data, at + 28 * n)
            entries.append((kind, rva, size))
    return {"entry": _u32(data, opt + 16), "stripped": opt + opt_size,
            "align": _u32(data, opt + 32), "sections": [(v, r) for v, r, _ in sections],
            "debug": (debug_rva, debug_size), "debug_entries": entries}


def _image_sections(volume):
    for f in volume.get("files", []):
        for s in f.get("sections", []):
            yield f, s


def _files(volume):
    """(file name, section) of every image section, nested volumes too."""
    for f, s in _image_sections(volume):
        if s.get("type") == "fv":
            yield from _files(s.get("volume", {}))
        elif s.get("type") in ("pe32", "te") and ("file" in s or "pe" in s):
            yield f["name"].upper(), s


def facts(desc_path):
    """GUID -> facts of the image in that file, for a flash description."""
    import json
    with open(desc_path) as f:
        desc = json.load(f)
    here = os.path.dirname(os.path.abspath(desc_path))
    out = {}
    for vol in desc.get("flash", {}).get("volumes", []):
        for guid, section in _files(vol.get("volume", {})):
            path = os.path.join(here, section.get("pe") or section.get("file"))
            with open(path, "rb") as f:
                layout = pe_layout(f.read())
            pdb = readobj_pdb_name(path)
            layout.update(path=path, te=section["type"] == "te",
                          name=load_name(pdb) if pdb else None)
            out[guid] = layout
    return out
