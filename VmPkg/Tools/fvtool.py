#!/usr/bin/env python3
"""Builds firmware volumes and flash images for the early phase from JSON.

  fvtool.py DESCRIPTION.json OUTPUT

Paths in the description are relative to the description's folder. Numbers
may be JSON numbers or strings such as "0x820000".

A volume:
  {"format": "ffs2" | "ffs3",          default ffs2
   "name": GUID,                       optional; adds the extended header
   "base": ADDRESS,                    where it runs; PE32 images are rebased
                                       only in a volume that has one (or in
                                       a flash image)
   "size": BYTES, "block_size": BYTES, default: content rounded up to 4 KB
   "erase_polarity": 1 | 0,            default 1
   "alignment": EXPONENT,              default 3; raised to what files need
   "attributes": BITS,                 ORed into the default attributes
   "apriori": [GUID, ...] | {"kind": "pei" | "dxe", "files": [GUID, ...]},
   "files": [FILE, ...]}

A file:
  {"name": GUID, "type": "peim" | "pei_core" | "driver" | "freeform" |
   "raw" | "firmware_volume_image" | ... | NUMBER,
   "align": BYTES (power of two, data alignment), "fixed": BOOL,
   "checksum": BOOL (default true), "large": BOOL (forced; else automatic),
   "sections": [SECTION, ...]  or raw contents as for a raw section}

A section: {"type": T, "align": BYTES (optional, for its data),
            "stored_size": N (optional: the header's size field says N
            whatever the section holds, to make a corrupt volume), ...}
  raw, te, pic, disposable, compatibility16, NUMBER:
      "file": PATH | "hex": HEX | "text": TEXT | "size": N, "fill": BYTE
  pe32: as raw, "rebase": BOOL (default true), "xip": BOOL (default false:
      store the image in its memory layout, for code that runs in place)
  te: as raw, or "pe": PATH of a PE32 or PE32+ image to store as TE (its
      headers up to the section table replaced by a TE header); "xip"
      (default true) and "rebase" as for pe32. Its "align" is that of the
      image base the TE header stands for (StrippedSize - 40 bytes below
      the header), and in the memory layout at least the image's section
      alignment, so that its sections lie aligned where it runs in place
  ui: "text"             version: "build", "text"
  pei_depex, dxe_depex, mm_depex: "expr": "PUSH <guid> AND TRUE" (or "hex")
  guid: "guid", "processing_required", "auth_status_valid",
        "header_data": {as raw}, "sections": [...]
  compression: "sections": [...] (stored uncompressed)
  freeform_subtype_guid: "guid" and contents as raw
  fv: "volume": VOLUME

A flash image:
  {"flash": {"size": BYTES, "base": ADDRESS (default 4 GB - size),
             "erase": BYTE (default 0xFF),
             "volumes": [{"offset": BYTES, "volume": VOLUME}, ...],
             "raw": [{"offset": BYTES, as a raw section's data}, ...]}}
"""

import json
import os
import re
import struct
import sys
import uuid

FFS2_GUID = "8C8CE578-8A3D-4F1C-9935-896185C32DD3"
FFS3_GUID = "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"
PEI_APRIORI_GUID = "1B45CC0A-156A-428A-AF62-49864DA0E6E6"
DXE_APRIORI_GUID = "FC510EE7-FFDC-11D4-BD41-0080C73C8881"

FILE_TYPES = {
    "raw": 0x01, "freeform": 0x02, "security_core": 0x03, "pei_core": 0x04,
    "dxe_core": 0x05, "peim": 0x06, "driver": 0x07,
    "combined_peim_driver": 0x08, "application": 0x09, "mm": 0x0A,
    "firmware_volume_image": 0x0B, "combined_mm_dxe": 0x0C, "mm_core": 0x0D,
    "mm_standalone": 0x0E, "mm_core_standalone": 0x0F, "pad": 0xF0,
}

SECTION_TYPES = {
    "compression": 0x01, "guid": 0x02, "disposable": 0x03, "pe32": 0x10,
    "pic": 0x11, "te": 0x12, "dxe_depex": 0x13, "version": 0x14, "ui": 0x15,
    "compatibility16": 0x16, "fv": 0x17, "freeform_subtype_guid": 0x18,
    "raw": 0x19, "pei_depex": 0x1B, "mm_depex": 0x1C,
}

# Volume attributes: read enabled and its status, sticky write, memory mapped.
FVB_DEFAULT = 0x00000002 | 0x00000004 | 0x00000200 | 0x00000400
FVB_ERASE_POLARITY = 0x00000800
FVB_WEAK_ALIGNMENT = 0x80000000

FFS_LARGE_FILE = 0x01
FFS_DATA_ALIGNMENT_2 = 0x02
FFS_FIXED = 0x04
FFS_CHECKSUM = 0x40

# State of a complete file: header under construction, header valid, data
# valid, all set as a writer would set them one after another.
FILE_STATE_VALID = 0x07

# File data alignments that the attribute bits 3-5 can express, without and
# with the second-range bit.
ALIGN_RANGE_1 = [1, 16, 128, 512, 1024, 4096, 32768, 65536]
ALIGN_RANGE_2 = [1 << n for n in range(17, 25)]

MAX_SIZE24 = 0xFFFFFF
# Far beyond any flash part; keeps a typo from filling the memory.
MAX_BLOB = 1 << 30


class FvError(Exception):
    pass


def guid_bytes(text):
    try:
        return uuid.UUID(str(text)).bytes_le
    except (ValueError, AttributeError, TypeError):
        raise FvError(f"not a GUID: {text!r}")


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def sum8(data):
    return sum(data) & 0xFF


def sum16(data):
    return sum(struct.unpack(f"<{len(data) // 2}H", data)) & 0xFFFF


def number(value, what):
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise FvError(f"{what}: not a number: {value!r}")
    if isinstance(value, str):
        try:
            return int(value, 0)
        except ValueError:
            raise FvError(f"{what}: not a number: {value!r}")
    return value


def power_of_two(value, what):
    value = number(value, what)
    if value <= 0 or value & (value - 1):
        raise FvError(f"{what}: {value} is not a power of two")
    return value


# ---------------------------------------------------------------- depex

DEPEX_OPCODES = {"BEFORE": 0x00, "AFTER": 0x01, "PUSH": 0x02, "AND": 0x03,
                 "OR": 0x04, "NOT": 0x05, "TRUE": 0x06, "FALSE": 0x07,
                 "END": 0x08, "SOR": 0x09}
GUID_RE = re.compile(r"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
                     r"[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$")


def compile_depex(text, kind="pei"):
    """Compiles an infix expression into PI dependency opcodes.

    Operands are GUIDs (optionally written as "PUSH <guid>"), TRUE and FALSE;
    NOT binds tighter than AND, AND tighter than OR; parentheses group.
    "BEFORE <guid>" and "AFTER <guid>" stand alone, and a leading "SOR" marks
    a driver for the schedule-on-request queue; the phase-one form has none
    of the three, since its evaluator knows no such opcodes.
    """
    tokens = re.findall(r"\(|\)|[^\s()]+", text)
    if not tokens:
        raise FvError("depex: empty expression")
    out = bytearray()
    upper = [t.upper() for t in tokens]
    if upper[-1] == "END":
        tokens, upper = tokens[:-1], upper[:-1]
    if "END" in upper:
        raise FvError("depex: END only at the end")
    if upper and upper[0] in ("BEFORE", "AFTER"):
        if kind == "pei":
            raise FvError(f"depex: {upper[0]} is not allowed in a PEI expression")
        if len(tokens) != 2 or not GUID_RE.match(tokens[1]):
            raise FvError(f"depex: {upper[0]} takes one GUID and nothing else")
        return bytes([DEPEX_OPCODES[upper[0]]]) + guid_bytes(tokens[1]) + b"\x08"
    if upper and upper[0] == "SOR":
        if kind != "dxe":
            raise FvError("depex: SOR is only allowed in a DXE expression")
        out.append(DEPEX_OPCODES["SOR"])
        tokens, upper = tokens[1:], upper[1:]
        if not tokens:  # SOR alone: scheduled on request, no condition.
            return bytes(out + bytes([0x06, 0x08]))
    for bad in ("BEFORE", "AFTER", "SOR"):
        if bad in upper:
            raise FvError(f"depex: {bad} must come first")

    pos = 0

    def peek():
        return upper[pos] if pos < len(upper) else None

    def primary():
        nonlocal pos
        tok = peek()
        if tok is None:
            raise FvError("depex: expression ends too early")
        if tok == "(":
            pos += 1
            expr()
            if peek() != ")":
                raise FvError("depex: missing )")
            pos += 1
        elif tok == "NOT":
            pos += 1
            primary()
            out.append(DEPEX_OPCODES["NOT"])
        elif tok in ("TRUE", "FALSE"):
            pos += 1
            out.append(DEPEX_OPCODES[tok])
        else:
            if tok == "PUSH":
                pos += 1
                if peek() is None:
                    raise FvError("depex: PUSH needs a GUID")
            if not GUID_RE.match(tokens[pos]):
                raise FvError(f"depex: unexpected {tokens[pos]!r}")
            out.append(DEPEX_OPCODES["PUSH"])
            out.extend(guid_bytes(tokens[pos]))
            pos += 1

    def conj():
        primary()
        while peek() == "AND":
            nonlocal pos
            pos += 1
            primary()
            out.append(DEPEX_OPCODES["AND"])

    def expr():
        nonlocal pos
        conj()
        while peek() == "OR":
            pos += 1
            conj()
            out.append(DEPEX_OPCODES["OR"])

    expr()
    if pos != len(tokens):
        raise FvError(f"depex: unexpected {tokens[pos]!r}")
    out.append(DEPEX_OPCODES["END"])
    return bytes(out)


# ---------------------------------------------------------------- PE images

# The one reader of image bytes: every field is checked against the image
# before it is unpacked, so a truncated or lying header is an FvError that
# names what was missing.

def _need(data, off, length, what):
    if off < 0 or length < 0 or off > len(data) or length > len(data) - off:
        raise FvError(f"PE image: {what} lies outside the image")


def _fields(data, off, fmt, what="a header field"):
    _need(data, off, struct.calcsize(fmt), what)
    return struct.unpack_from(fmt, data, off)


def _u16(data, off, what="a header field"):
    return _fields(data, off, "<H", what)[0]


def _u32(data, off, what="a header field"):
    return _fields(data, off, "<I", what)[0]


def _u64(data, off, what="a header field"):
    return _fields(data, off, "<Q", what)[0]


def pe_headers(data, min_optional):
    """Finds the PE header of an image: (PE header offset, number of
    sections, optional header offset, optional header size), after checking
    that the DOS header, the PE header and an optional header of at least
    min_optional bytes lie inside it."""
    _need(data, 0, 64, "DOS header")
    if data[0:2] != b"MZ":
        raise FvError("PE image: no MZ signature")
    pe = _u32(data, 0x3C)
    _need(data, pe, 24, "PE header")
    if data[pe:pe + 4] != b"PE\0\0":
        raise FvError("PE image: no PE signature")
    nsections = _u16(data, pe + 6)
    opt_size = _u16(data, pe + 20)
    opt = pe + 24
    _need(data, opt, opt_size, "optional header")
    if opt_size < min_optional:
        raise FvError("PE image: optional header too small")
    return pe, nsections, opt, opt_size


def rebase_pe(image, new_base):
    """Applies the base relocations of a PE32 or PE32+ image in its file
    layout, as it will run in place, and records the new image base."""
    data = bytearray(image)

    pe, nsections, opt, opt_size = pe_headers(data, 2)
    magic = _u16(data, opt)
    if magic == 0x10B:
        base_off, base_fmt, ndir_off, dirs_off = opt + 28, "<I", opt + 92, opt + 96
    elif magic == 0x20B:
        base_off, base_fmt, ndir_off, dirs_off = opt + 24, "<Q", opt + 108, opt + 112
    else:
        raise FvError(f"PE image: unknown optional header magic {magic:#x}")
    if ndir_off + 4 > opt + opt_size:
        raise FvError("PE image: optional header too small")
    old_base = _fields(data, base_off, base_fmt, "image base")[0]
    width_mask = 0xFFFFFFFF if magic == 0x10B else 0xFFFFFFFFFFFFFFFF
    if new_base & ~width_mask:
        raise FvError(f"PE image: base {new_base:#x} does not fit the image")
    delta = (new_base - old_base) & width_mask

    sec_table = opt + opt_size
    _need(data, sec_table, nsections * 40, "section table")
    sections = []
    for i in range(nsections):
        s = sec_table + 40 * i
        vsize, vaddr, rsize, raddr = _fields(data, s + 8, "<IIII", f"section {i} header")
        sections.append((vaddr, max(vsize, rsize) if vsize == 0 else vsize,
                         rsize, raddr))
    headers_size = _u32(data, opt + 60)

    def file_offset(rva, length):
        if rva + length <= headers_size:
            return rva
        for vaddr, vsize, rsize, raddr in sections:
            if vaddr <= rva and rva + length <= vaddr + min(vsize, rsize):
                return raddr + (rva - vaddr)
        raise FvError(f"PE image: RVA {rva:#x} has no file data")

    ndirs = _u32(data, ndir_off)
    if ndirs > 5 and dirs_off + 6 * 8 <= opt + opt_size:
        reloc_rva, reloc_size = _fields(data, dirs_off + 5 * 8, "<II", "relocation directory")
    else:
        reloc_rva, reloc_size = 0, 0
    if delta and reloc_size:
        start = file_offset(reloc_rva, reloc_size)
        _need(data, start, reloc_size, "relocation table")
        off, end = start, start + reloc_size
        while end - off >= 8:
            page, block = _fields(data, off, "<II", "relocation block")
            if block < 8 or block > end - off:
                raise FvError("PE image: bad relocation block size")
            for e in range(off + 8, off + block - 1, 2):
                entry = _u16(data, e)
                kind, where = entry >> 12, page + (entry & 0xFFF)
                if kind == 0:  # padding to a 32-bit block boundary
                    continue
                if kind == 3:
                    fo = file_offset(where, 4)
                    value = (_u32(data, fo, "relocation target") + delta) & 0xFFFFFFFF
                    struct.pack_into("<I", data, fo, value)
                elif kind == 10:
                    fo = file_offset(where, 8)
                    value = (_u64(data, fo, "relocation target") + delta) \
                        & 0xFFFFFFFFFFFFFFFF
                    struct.pack_into("<Q", data, fo, value)
                else:
                    raise FvError(f"PE image: relocation type {kind} not supported")
            off += block
    elif delta and _u16(data, pe + 22) & 0x0001:
        raise FvError("PE image: relocations were stripped; it cannot move")
    struct.pack_into(base_fmt, data, base_off, new_base)
    return bytes(data)


def xip_layout(image):
    """Returns a PE32 or PE32+ image in its memory layout: every section's
    data at its virtual address, zero-filled up to its virtual size, and the
    file alignment raised to the section alignment, so that code running in
    place finds its zeroed data and its section offsets where it expects."""
    data = bytes(image)

    pe, nsections, opt, opt_size = pe_headers(data, 64)
    section_alignment = _u32(data, opt + 32)
    image_size = _u32(data, opt + 56)
    headers_size = _u32(data, opt + 60)
    if image_size > MAX_BLOB or headers_size > image_size:
        raise FvError("PE image: bad image or header size")
    sec_table = opt + opt_size
    _need(data, sec_table, nsections * 40, "section table")
    if sec_table + nsections * 40 > headers_size:
        raise FvError("PE image: section table outside the headers")
    _need(data, 0, headers_size, "headers")
    out = bytearray(image_size)
    out[:headers_size] = data[:headers_size]
    for i in range(nsections):
        s = sec_table + 40 * i
        vsize, vaddr, rsize, raddr = _fields(data, s + 8, "<IIII", f"section {i} header")
        span = vsize if vsize else rsize
        if vaddr < headers_size or vaddr > image_size or span > image_size - vaddr:
            raise FvError(f"PE image: section {i} lies outside the image")
        copy = min(rsize, span)
        _need(data, raddr, copy, f"section {i} data")
        out[vaddr:vaddr + copy] = data[raddr:raddr + copy]
        stored = min(align_up(span, section_alignment or 1), image_size - vaddr)
        struct.pack_into("<II", out, s + 16, stored, vaddr)
    struct.pack_into("<I", out, opt + 36, section_alignment)
    return bytes(out)


def te_stripped_size(image):
    """The bytes a TE header replaces: everything before the section table."""
    _, _, opt, opt_size = pe_headers(bytes(image), 0)
    return opt + opt_size


def pe_section_alignment(image):
    """The alignment a PE32 or PE32+ image wants for its sections in memory."""
    data = bytes(image)
    _, _, opt, _ = pe_headers(data, 36)
    return _u32(data, opt + 32)


def pe_to_te(image):
    """Converts a PE32 or PE32+ image to TE: a 40-byte header in place of the
    DOS and PE headers, keeping the RVAs, the image base and the relocation
    and debug directories; StrippedSize tells how far its bytes moved."""
    data = bytes(image)
    stripped = te_stripped_size(data)
    pe = _u32(data, 0x3C)
    opt = pe + 24
    if stripped > len(data) or _u16(data, pe + 20) < 64:
        raise FvError("PE image: optional header too small")
    nsections = _u16(data, pe + 6)
    magic = _u16(data, opt)
    if magic == 0x10B:
        base, dirs, ndir = _u32(data, opt + 28), opt + 96, _u32(data, opt + 92)
    elif magic == 0x20B:
        base, dirs, ndir = _u64(data, opt + 24), opt + 112, _u32(data, opt + 108)
    else:
        raise FvError(f"PE image: unknown optional header magic {magic:#x}")
    subsystem = _u16(data, opt + 68)
    if stripped > 0xFFFF or nsections > 0xFF or subsystem > 0xFF:
        raise FvError("PE image: cannot be described by a TE header")
    if stripped + 40 * nsections > len(data):
        raise FvError("PE image: section table lies outside the image")

    def directory(index):
        if ndir > index and dirs + 8 * index + 8 <= stripped:
            return _fields(data, dirs + 8 * index, "<II", f"data directory {index}")
        return (0, 0)

    base_of_code = _u32(data, opt + 20)
    if stripped > base_of_code + 40:
        raise FvError("PE image: its code starts inside the headers")
    header = struct.pack("<HHBBHIIQ", 0x5A56, _u16(data, pe + 4), nsections, subsystem,
                         stripped, _u32(data, opt + 16), base_of_code, base)
    header += struct.pack("<II", *directory(5)) + struct.pack("<II", *directory(6))
    return header + data[stripped:]


# ---------------------------------------------------------------- builder

class Builder:
    def __init__(self, base_dir="."):
        self.base_dir = base_dir
        # An image built without a base is laid out as if at 0, so that
        # alignments relative to its start hold; its PE images keep their
        # own base since no run address is known.
        self.placed = False

    def te_placement(self, desc):
        """For a TE section made from a PE image: how far below its data
        the image base lies (StrippedSize - 40), and the alignment that
        base needs. None for any other section."""
        if not isinstance(desc, dict) or desc.get("type") != "te" or "pe" not in desc:
            return None
        image = self.load_data({"file": desc["pe"]}, "te section")
        shift = te_stripped_size(image) - 40
        want = desc.get("align")
        want = 1 if want is None else power_of_two(want, "section align")
        if desc.get("xip", True):
            salign = pe_section_alignment(image)
            if salign & (salign - 1) or salign > 1 << 24:
                raise FvError(f"PE image: section alignment {salign:#x} is not usable")
            want = max(want, salign or 1)
        return shift, want

    def load_data(self, desc, what):
        if "file" in desc:
            path = os.path.join(self.base_dir, desc["file"])
            try:
                with open(path, "rb") as f:
                    return f.read()
            except OSError as e:
                raise FvError(f"{what}: cannot read {path}: {e.strerror}")
        if "hex" in desc:
            try:
                return bytes.fromhex(desc["hex"])
            except (ValueError, TypeError):
                raise FvError(f"{what}: bad hex data")
        if "text" in desc:
            return str(desc["text"]).encode()
        if "size" in desc:
            n = number(desc["size"], what)
            if not 0 <= n <= MAX_BLOB:
                raise FvError(f"{what}: size {n} out of range")
            return bytes([number(desc.get("fill", 0), what) & 0xFF]) * n
        return b""

    # Sections. Each builder gets the address at which the section starts
    # (None when the image is not placed) and the file-system format.

    def section(self, desc, addr, ffs3):
        if not isinstance(desc, dict) or "type" not in desc:
            raise FvError(f"section without a type: {desc!r}")
        kind = desc["type"]
        if kind not in SECTION_TYPES and not isinstance(kind, int):
            raise FvError(f"unknown section type {kind!r}")
        code = SECTION_TYPES.get(kind, kind)

        def stored(total, limit):
            if "stored_size" not in desc:
                return total
            n = number(desc["stored_size"], f"{kind} section stored size")
            if not 0 <= n <= limit:
                raise FvError(f"{kind} section: stored size {n} out of range")
            return n
        # Build with the short header first; the contents never grow with
        # their address, so one retry with the long header is enough.
        for header in (4, 8):
            body = self.section_body(kind, desc, None if addr is None else
                                     addr + header, ffs3, header)
            total = header + len(body)
            if header == 4 and total < MAX_SIZE24:
                return struct.pack("<I", stored(total, MAX_SIZE24 - 1) | code << 24) + body
            if header == 8:
                if not ffs3:
                    raise FvError(f"section of {total} bytes needs the FFS3 format")
                return struct.pack("<II", MAX_SIZE24 | code << 24, stored(total, 0xFFFFFFFF)) + body
        raise AssertionError

    def section_body(self, kind, desc, addr, ffs3, header):
        what = f"{kind} section"
        if kind == "pe32":
            image = self.load_data(desc, what)
            if desc.get("xip", False):
                image = xip_layout(image)
            if desc.get("rebase", True) and self.placed:
                image = rebase_pe(image, addr)
            return image
        if kind == "te" and "pe" in desc:
            image = self.load_data({"file": desc["pe"]}, what)
            if desc.get("xip", True):
                image = xip_layout(image)
            if desc.get("rebase", True) and self.placed:
                # The TE header lies at addr; the PE base it stands for lies
                # StrippedSize - 40 bytes lower.
                image = rebase_pe(image, addr - (te_stripped_size(image) - 40))
            return pe_to_te(image)
        if kind in ("raw", "te", "pic", "compatibility16", "disposable") or \
                isinstance(kind, int):
            return self.load_data(desc, what)
        if kind == "ui":
            return (str(desc.get("text", "")) + "\0").encode("utf-16-le")
        if kind == "version":
            build = number(desc.get("build", 0), what)
            if not 0 <= build <= 0xFFFF:
                raise FvError("version section: build number out of range")
            return struct.pack("<H", build) + \
                (str(desc.get("text", "")) + "\0").encode("utf-16-le")
        if kind in ("pei_depex", "dxe_depex", "mm_depex"):
            if "hex" in desc:
                return self.load_data(desc, what)
            return compile_depex(str(desc.get("expr", "")), kind.split("_")[0])
        if kind == "freeform_subtype_guid":
            return guid_bytes(desc.get("guid")) + self.load_data(desc, what)
        if kind == "guid":
            attrs = 0
            if desc.get("processing_required", False):
                attrs |= 0x01
            if desc.get("auth_status_valid", False):
                attrs |= 0x02
            extra = self.load_data(desc.get("header_data", {}), what)
            offset = header + 20 + len(extra)
            inner = self.sections(desc.get("sections", []),
                                  None if addr is None else addr - header + offset,
                                  ffs3)
            return guid_bytes(desc.get("guid")) + \
                struct.pack("<HH", offset, attrs) + extra + inner
        if kind == "compression":
            # Type 0: the contents are stored as they are.
            inner = self.sections(desc.get("sections", []),
                                  None if addr is None else addr + 5, ffs3)
            return struct.pack("<IB", len(inner), 0) + inner
        if kind == "fv":
            return self.volume(desc.get("volume", {}), addr)
        raise FvError(f"unknown section type {kind!r}")

    def sections(self, descs, addr, ffs3):
        if not isinstance(descs, list):
            raise FvError("sections must be a list")
        out = bytearray()
        for desc in descs:
            pad = align_up(len(out), 4) - len(out)
            out += b"\0" * pad
            want = desc.get("align") if isinstance(desc, dict) else None
            if want is None and isinstance(desc, dict) and desc.get("type") == "fv":
                want = 1 << self.volume_alignment(desc.get("volume"))
            # What must be aligned: the data, or for a TE image the base its
            # header stands for.
            shift = 0
            te = self.te_placement(desc)
            if te is not None:
                shift, want = te
            if want is not None:
                want = power_of_two(want, "section align")
                # The data lies behind a 4-byte header; a raw filler section
                # (at least a header) moves it to the wanted boundary.
                data_at = addr + len(out) + 4 - shift
                if data_at % want:
                    gap = (-data_at) % want
                    while gap < 4:
                        gap += want
                    out += struct.pack("<I", gap | 0x19 << 24) + b"\0" * (gap - 4)
            out += self.section(desc, None if addr is None else addr + len(out),
                                ffs3)
        return bytes(out)

    # Files.

    def file(self, desc, addr, ffs3, erase):
        if not isinstance(desc, dict):
            raise FvError(f"file description must be an object: {desc!r}")
        name = guid_bytes(desc.get("name"))
        ftype = desc.get("type", "freeform")
        ftype = FILE_TYPES.get(ftype, ftype)
        if not isinstance(ftype, int) or not 0 <= ftype <= 0xFF:
            raise FvError(f"unknown file type {desc.get('type')!r}")
        large = bool(desc.get("large", False))
        for header in ((32,) if large else (24, 32)):
            if "sections" in desc:
                data = self.sections(desc["sections"],
                                     None if addr is None else addr + header, ffs3)
            else:
                data = self.load_data(desc, "file")
            total = header + len(data)
            if header == 24 and total > MAX_SIZE24:
                continue
            break
        if header == 32 and not ffs3:
            raise FvError("a large file needs the FFS3 format")
        attrs = FFS_LARGE_FILE if header == 32 else 0
        align_code, second = desc.get("_align_code", (0, False))
        attrs |= align_code << 3 | (FFS_DATA_ALIGNMENT_2 if second else 0)
        if desc.get("fixed", False):
            attrs |= FFS_FIXED
        checksum = desc.get("checksum", True)
        if checksum:
            attrs |= FFS_CHECKSUM
        state = FILE_STATE_VALID ^ (0xFF if erase else 0)
        size_field = 0 if header == 32 else total
        hdr = bytearray(name + struct.pack("<BBBB", 0, 0, ftype, attrs) +
                        struct.pack("<I", size_field)[:3] + b"\0")
        if header == 32:
            hdr += struct.pack("<Q", total)
        hdr[16] = (-sum8(hdr)) & 0xFF
        hdr[17] = (-sum8(data)) & 0xFF if checksum else 0xAA
        hdr[23] = state
        return bytes(hdr) + data

    def pad_file(self, size, ffs3, erase):
        # A pad file's name is not looked at; all ones marks it plainly.
        desc = {"name": "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "type": "pad",
                "size": size - 24, "fill": 0xFF if erase else 0,
                "checksum": False}
        return self.file(desc, None, ffs3, erase)

    @staticmethod
    def align_code(alignment):
        for i, a in enumerate(ALIGN_RANGE_1):
            if a >= alignment:
                return a, (i, False)
        for i, a in enumerate(ALIGN_RANGE_2):
            if a >= alignment:
                return a, (i, True)
        raise FvError(f"file alignment {alignment} is too large")

    @staticmethod
    def file_alignment(desc):
        if desc.get("align") is not None:
            return power_of_two(desc["align"], "file align")
        return 1

    def nested_alignment(self, descs):
        """The largest alignment that a volume or aligned section inside
        these sections asks for: the volume around them must be as aligned
        for the offsets to hold at run time."""
        best = 1
        for d in descs if isinstance(descs, list) else []:
            if not isinstance(d, dict):
                continue
            if d.get("align") is not None:
                best = max(best, power_of_two(d["align"], "section align"))
            te = self.te_placement(d)
            if te is not None:
                best = max(best, te[1])
            if d.get("type") == "fv":
                best = max(best, 1 << self.volume_alignment(d.get("volume")))
            best = max(best, self.nested_alignment(d.get("sections")))
        return best

    def volume_alignment(self, desc):
        """The alignment exponent of a volume: what it asks for, raised to
        what its files and anything nested in them need."""
        if not isinstance(desc, dict):
            raise FvError("volume description must be an object")
        files = desc.get("files", [])
        if not isinstance(files, list):
            raise FvError("files must be a list")
        exp = number(desc.get("alignment", 3), "volume alignment")
        if not 0 <= exp <= 31:
            raise FvError("volume alignment exponent out of range")
        need = 8
        for f in files:
            if isinstance(f, dict):
                a = self.file_alignment(f)
                if a > 1:
                    need = max(need, self.align_code(a)[0])
                need = max(need, self.nested_alignment(f.get("sections")))
        return max(exp, need.bit_length() - 1)

    # Volumes.

    def volume(self, desc, base):
        if not isinstance(desc, dict):
            raise FvError("volume description must be an object")
        if "base" in desc:
            given = number(desc["base"], "volume base")
            if base is not None and given != base:
                raise FvError(f"volume base {given:#x} is not where it lies "
                              f"({base:#x})")
            base = given
        if base is None:
            base = 0
        fmt = str(desc.get("format", "ffs2")).lower()
        if fmt not in ("ffs2", "ffs3"):
            raise FvError(f"unknown file-system format {fmt!r}")
        ffs3 = fmt == "ffs3"
        erase = number(desc.get("erase_polarity", 1), "erase_polarity")
        if erase not in (0, 1):
            raise FvError("erase_polarity must be 0 or 1")
        fill = b"\xFF" if erase else b"\0"
        block = power_of_two(desc.get("block_size", 0x1000), "block_size")
        if block > MAX_BLOB:
            raise FvError("block_size out of range")
        files = list(desc.get("files", []))
        if not isinstance(desc.get("files", []), list):
            raise FvError("files must be a list")
        apriori = desc.get("apriori")
        if apriori is not None:
            if isinstance(apriori, list):
                apriori = {"files": apriori}
            kind = apriori.get("kind", "pei")
            if kind not in ("pei", "dxe"):
                raise FvError("apriori kind must be pei or dxe")
            names = b"".join(guid_bytes(g) for g in apriori.get("files", []))
            files.insert(0, {
                "name": PEI_APRIORI_GUID if kind == "pei" else DXE_APRIORI_GUID,
                "type": "freeform",
                "sections": [{"type": "raw", "hex": names.hex()}]})

        align_exp = self.volume_alignment(desc)
        aligns = [self.file_alignment(f) if isinstance(f, dict) else 1
                  for f in files]
        if base % (1 << align_exp):
            raise FvError(f"volume base {base:#x} is not aligned to "
                          f"{1 << align_exp:#x}")

        attrs = FVB_DEFAULT | align_exp << 16
        if erase:
            attrs |= FVB_ERASE_POLARITY
        attrs |= number(desc.get("attributes", 0), "attributes")
        header_len = 56 + 16
        body = bytearray()
        ext_offset = 0
        if desc.get("name") is not None:
            # The extended header rides in a pad file, so a reader that does
            # not know it still walks the volume.
            ext = guid_bytes(desc["name"]) + struct.pack("<I", 20)
            ext_offset = header_len + 24
            pad = {"name": "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
                   "type": "pad", "hex": ext.hex(), "checksum": False}
            body += self.file(pad, None, ffs3, erase)

        def here():
            return header_len + len(body)

        for f, alignment in zip(files, aligns):
            body += fill * (align_up(here(), 8) - here())
            if alignment > 1:
                alignment, code = self.align_code(alignment)
                if isinstance(f, dict):
                    f = dict(f, _align_code=code)
            else:
                alignment = 8
            hdr = 32 if isinstance(f, dict) and f.get("large") else 24
            # Large files are only known after building; a large file that
            # needs alignment must say "large" itself.
            if (here() + hdr) % alignment:
                gap = (-(here() + hdr)) % alignment
                while gap < 24:
                    gap += alignment
                body += self.pad_file(gap, ffs3, erase)
            start = here()
            built = self.file(f, base + start, ffs3, erase)
            if alignment > 8 and (start + (32 if built[19] & 1 else 24)) % alignment:
                raise FvError("a large aligned file must be marked large")
            body += built

        used = here()
        if "size" in desc:
            size = number(desc["size"], "volume size")
            if not 0 < size <= MAX_BLOB:
                raise FvError(f"volume size {size:#x} out of range")
            if size % block:
                raise FvError(f"volume size {size:#x} is not a multiple of "
                              f"the block size {block:#x}")
            if size < used:
                raise FvError(f"volume content ({used:#x} bytes) exceeds its "
                              f"size {size:#x}")
        else:
            size = align_up(used, block)
        body += fill * (size - used)

        hdr = bytearray(16) + guid_bytes(FFS3_GUID if ffs3 else FFS2_GUID)
        hdr += struct.pack("<Q4sIHHHBB", size, b"_FVH", attrs, header_len, 0,
                           ext_offset, 0, 2)
        hdr += struct.pack("<IIII", size // block, block, 0, 0)
        struct.pack_into("<H", hdr, 50, (-sum16(hdr)) & 0xFFFF)
        return bytes(hdr) + bytes(body)

    def flash(self, desc):
        size = number(desc.get("size", 0), "flash size")
        if not 0 < size <= MAX_BLOB:
            raise FvError("flash size must be given, at most 1 GB")
        base = number(desc.get("base", (1 << 32) - size), "flash base")
        erase = number(desc.get("erase", 0xFF), "flash erase byte") & 0xFF
        image = bytearray([erase]) * size
        taken = []
        for entry in desc.get("volumes", []):
            off = number(entry.get("offset"), "volume offset")
            vol = entry.get("volume", {})
            at = number(vol["base"], "volume base") if "base" in vol else base + off
            data = self.volume(vol, at)
            if off < 0 or off + len(data) > size:
                raise FvError(f"volume at {off:#x} does not fit the flash")
            for lo, hi in taken:
                if off < hi and lo < off + len(data):
                    raise FvError(f"volume at {off:#x} overlaps another")
            taken.append((off, off + len(data)))
            image[off:off + len(data)] = data
        # Code or data outside any volume, such as the reset vector at the
        # top of the flash.
        for entry in desc.get("raw", []):
            off = number(entry.get("offset"), "raw offset")
            data = self.load_data(entry, "raw flash data")
            if off < 0 or off + len(data) > size:
                raise FvError(f"raw data at {off:#x} does not fit the flash")
            for lo, hi in taken:
                if off < hi and lo < off + len(data):
                    raise FvError(f"raw data at {off:#x} overlaps another")
            taken.append((off, off + len(data)))
            image[off:off + len(data)] = data
        return bytes(image)

    def build(self, desc):
        if isinstance(desc, dict) and "flash" in desc:
            self.placed = True
            return self.flash(desc["flash"])
        self.placed = isinstance(desc, dict) and "base" in desc
        return self.volume(desc, None)


def build(desc, base_dir="."):
    try:
        return Builder(base_dir).build(desc)
    except (KeyError, TypeError, AttributeError, ValueError, OverflowError,
            struct.error, RecursionError) as e:
        raise FvError(f"bad description: {e!r}")


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(argv[1]) as f:
            desc = json.load(f)
        data = build(desc, os.path.dirname(os.path.abspath(argv[1])))
    except (OSError, ValueError, FvError) as e:
        print(f"fvtool: {e}", file=sys.stderr)
        return 1
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
